#pragma once
// Files the packer writes: every write is checked, and a result appears under
// its final name only once it is complete.
#include <cstdio>
#include <filesystem>
#include <string_view>

class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    // Reports a failed flush, which write() may not have seen yet.
    void close();

private:
    std::filesystem::path path;
    std::FILE* file;
};

// The output is written as "<final>.tmp" and renamed over the final name by
// commit(); if commit() is never reached, the partial file is removed.
class StagedOutput {
public:
    explicit StagedOutput(std::filesystem::path finalPath);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    const std::filesystem::path& stagingPath() const { return staging; }
    void commit();

private:
    std::filesystem::path finalPath;
    std::filesystem::path staging;
    bool committed = false;
};
