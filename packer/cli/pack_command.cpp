#include "cli/pack_command.h"

#include <cstdio>
#include <iomanip>
#include <iostream>

#include "cli/command_line.h"
#include "image/executable_linker.h"
#include "image/image_texts.h"
#include "cli/listing.h"
#include "format/xxh64.h"
#include "host/mapped_file.h"
#include "host/output_file.h"
#include "base/pack_error.h"
#include "block/payload_block.h"
#include "cli/progress_meter.h"
#include "image/resources.h"
#include "host/platform.h"
#include "host/temp_directory.h"

namespace fs = std::filesystem;

namespace {

// Progress is worth a line only for inputs that take a while to compress.
constexpr uint64_t progressThreshold = 16ull << 20;

void checkOutputFolder(const fs::path& output) {
    const fs::path folder = output.parent_path();
    if (!folder.empty() && !fs::is_directory(folder)) {
        throw PackError("the output's folder '" + folder.string() + "' does not exist");
    }
}

// Writes the block of the request's inputs to `path`.
BlockSummary writeBlockFile(const PackRequest& request, const fs::path& path) {
    const auto inputs = collectPackInputs(request.mainModule, request.sources);
    const uint64_t total = archiveSize(inputs);
    ProgressMeter progress(total, !request.quiet && total >= progressThreshold && isTerminal(stderr));
    OutputFile file(path);
    const BlockSummary summary =
        writePayloadBlock(inputs, request.compression, [&](std::string_view bytes) { file.write(bytes); }, progress);
    file.close();
    progress.finish();
    return summary;
}

void printSummary(const PackRequest& request, const BlockSummary& summary) {
    if (request.quiet) return;
    const double ratio = summary.blockBytes ? double(summary.dataBytes) / double(summary.blockBytes) : 0.0;
    std::cout << "packed " << summary.files << (summary.files == 1 ? " file, " : " files, ") << summary.dataBytes
              << " bytes in, " << summary.blockBytes << " bytes out, ratio " << std::fixed << std::setprecision(2)
              << ratio << ", into " << request.output.string() << "\n";
}

// What the executable is linked with besides the block. Made before the
// block, so that a bad text fails before minutes of compression.
struct ImageParts {
    explicit ImageParts(const PackRequest& request)
        : identity(imageIdentity(request)),
          resourceObject(buildResourceObject(identity)),
          settings(buildSettingsText(request, identity)) {}

    ImageIdentity identity;
    std::vector<unsigned char> resourceObject;
    BuildSettingsText settings;
};

void linkInto(const PackRequest& request, const ImageParts& parts, const fs::path& workFolder, uint64_t blockBytes,
              uint64_t payloadHash) {
    StagedOutput output(request.output);
    linkExecutable(workFolder, blockBytes, payloadHash, parts.settings, parts.resourceObject, request.tools, output.stagingPath());
    output.commit();
}

void packExecutable(const PackRequest& request) {
    const ImageParts parts(request);
    const TempDirectory work;
    const BlockSummary summary = writeBlockFile(request, work.path() / settingsBlockFileName);
    linkInto(request, parts, work.path(), summary.blockBytes, summary.payloadHash);
    printSummary(request, summary);
}

void packBlockOnly(const PackRequest& request) {
    StagedOutput output(request.output);
    const BlockSummary summary = writeBlockFile(request, output.stagingPath());
    output.commit();
    printSummary(request, summary);
}

void linkGivenBlock(const PackRequest& request) {
    std::error_code error;
    const uint64_t blockBytes = fs::file_size(request.blockFile, error);
    if (error) throw PackError("cannot read '" + request.blockFile.string() + "': " + error.message());
    if (blockBytes < payloadMagicSize) throw PackError("'" + request.blockFile.string() + "' is shorter than the magic");
    const ImageParts parts(request);
    const TempDirectory work;
    fs::create_symlink(fs::absolute(request.blockFile), work.path() / settingsBlockFileName);
    const MappedFile block(request.blockFile);
    const auto decoderInput = block.bytes().subspan(payloadMagicSize);
    linkInto(request, parts, work.path(), blockBytes, xxh64(decoderInput.data(), decoderInput.size()));
    if (!request.quiet) std::cout << "linked " << blockBytes << " bytes of block into " << request.output.string() << "\n";
}

void run(const PackRequest& request) {
    switch (request.mode) {
        case PackMode::help: std::cout << usageText(); return;
        case PackMode::list: listPackedFile(request.listFile, std::cout); return;
        case PackMode::executable: checkOutputFolder(request.output); packExecutable(request); return;
        case PackMode::blockOnly: checkOutputFolder(request.output); packBlockOnly(request); return;
        case PackMode::fromBlock: checkOutputFolder(request.output); linkGivenBlock(request); return;
    }
}

}  // namespace

int runPacker(std::span<const std::string> arguments) {
    try {
        run(parseCommandLine(arguments));
        std::cout.flush();
        return 0;
    } catch (const UsageError& error) {
        std::cerr << "onefile-pack: " << error.what() << "\nTry 'onefile-pack --help'.\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "onefile-pack: error: " << error.what() << "\n";
        return 1;
    }
}
