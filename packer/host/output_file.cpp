#include "host/output_file.h"

#include <cerrno>
#include <cstring>

#include "base/pack_error.h"
#include "host/platform.h"

namespace {

[[noreturn]] void failOn(const std::filesystem::path& path, std::string_view what) {
    throw PackError("cannot " + std::string(what) + " '" + path.string() + "': " + std::strerror(errno));
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path) : path(path), file(openFile(path, "wb")) {
    if (!file) failOn(path, "create");
}

OutputFile::~OutputFile() {
    if (file) std::fclose(file);
}

void OutputFile::write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) failOn(path, "write");
}

void OutputFile::close() {
    if (!file) return;
    std::FILE* closing = file;
    file = nullptr;
    if (std::fclose(closing) != 0) failOn(path, "write");
}

StagedOutput::StagedOutput(std::filesystem::path finalPath)
    : finalPath(std::move(finalPath)), staging(this->finalPath.string() + ".tmp") {}

StagedOutput::~StagedOutput() {
    if (committed) return;
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
}

void StagedOutput::commit() {
    std::error_code error;
    std::filesystem::rename(staging, finalPath, error);
    if (error) throw PackError("cannot rename '" + staging.string() + "' to '" + finalPath.string() + "': " + error.message());
    committed = true;
}
