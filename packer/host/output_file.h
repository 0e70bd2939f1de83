#pragma once
// The packer's output: written under a staging name of its own in the output's
// folder and renamed over the final name only once it is complete. The
// staging file is created new, never over an existing file, so the packer
// never removes anything it did not create; it is removed when the packing
// fails, and also when the packer is interrupted.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

class OutputFile {
public:
    OutputFile(std::FILE* file, std::filesystem::path path) : file(file), path(std::move(path)) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends; every write is checked.
    void write(std::string_view bytes);
    // Replaces bytes written earlier at `offset`; later writes append again.
    void overwrite(uint64_t offset, std::string_view bytes);
    // Reports a failed flush, which write() may not have seen yet.
    void close();

private:
    std::FILE* file;
    std::filesystem::path path;
};

class StagedOutput {
public:
    // Creates the staging file. Throws PackError when that fails, e.g. when
    // the folder does not exist or is not writable.
    explicit StagedOutput(std::filesystem::path finalPath);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    OutputFile& file() { return *output; }
    const std::filesystem::path& stagingPath() const { return staging; }
    // Completes the file and gives it its final name, replacing what was there.
    void commit();

private:
    std::filesystem::path finalPath;
    std::filesystem::path staging;
    std::unique_ptr<OutputFile> output;
    bool committed = false;
};
