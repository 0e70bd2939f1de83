#pragma once
// A whole file mapped read-only, so that a large block or executable can be
// searched and decoded without copying it.
#include <filesystem>
#include <span>

class MappedFile {
public:
    // Throws PackError when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const unsigned char> bytes() const { return {data, size}; }

private:
    const unsigned char* data = nullptr;
    size_t size = 0;
};
