/*
 * Prepares input files for the packer's tests, runs the packer as a separate process and takes its
 * output apart again. decodeBlock goes from the outside in: magic, zstd frame, trailer, then the
 * records of the decompressed archive. A malformed block is recorded as a test failure, and the
 * part decoded so far is returned, so callers must not count on records being there. Failing to
 * write an input throws instead.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <zstd.h>

#include "base/byte_order.h"

namespace fs = std::filesystem;

namespace testing_support {

fs::path writeFile(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void expectContainsAll(const std::string& text, std::initializer_list<std::string_view> parts) {
    for (const auto part : parts) EXPECT_TRUE(contains(text, part)) << "no '" << part << "' in:\n" << text;
}

ProcessResult runPacker(const std::vector<std::string>& arguments) {
    // The program's own path comes first, as the argument list of a process expects.
    std::vector<std::string> argv = {ONEFILE_PACK_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv);
}

DecodedBlock decodeBlock(std::string_view block) {
    DecodedBlock decoded;
    if (!block.starts_with("VXJ")) {
        ADD_FAILURE() << "the block does not start with the magic";
        return decoded;
    }
    const std::string_view behindMagic = block.substr(3);
    // Measures the frame without decompressing it, which shows where the trailer begins.
    const size_t frameSize = ZSTD_findFrameCompressedSize(behindMagic.data(), behindMagic.size());
    if (ZSTD_isError(frameSize)) {
        ADD_FAILURE() << "no complete frame behind the magic: " << ZSTD_getErrorName(frameSize);
        return decoded;
    }
    decoded.frame = behindMagic.substr(0, frameSize);
    decoded.trailer = behindMagic.substr(frameSize);
    const auto contentSize = ZSTD_getFrameContentSize(decoded.frame.data(), decoded.frame.size());
    // The size is needed up front, since the buffer for the one-shot decompression is allocated
    // from it.
    if (contentSize == ZSTD_CONTENTSIZE_UNKNOWN || contentSize == ZSTD_CONTENTSIZE_ERROR) {
        ADD_FAILURE() << "the frame declares no content size";
        return decoded;
    }
    std::string archive(contentSize, '\0');
    const size_t got = ZSTD_decompress(archive.data(), archive.size(), decoded.frame.data(), decoded.frame.size());
    if (ZSTD_isError(got) || got != contentSize) {
        ADD_FAILURE() << "the frame does not decode";
        return decoded;
    }
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
    size_t at = 0;
    while (true) {
        DecodedRecord record;
        // Stops at a zero unit or when fewer than two bytes remain; the check below tells the two
        // apart.
        for (char16_t unit; at + 2 <= bytes.size() && (unit = char16_t(readLittleEndian(bytes, at, 2))) != 0; at += 2) {
            record.name += unit;
        }
        // Steps over the terminator. If the bytes ran out first, this passes the end: six bytes
        // without a zero unit give at = 8.
        at += 2;
        if (at > bytes.size()) {
            ADD_FAILURE() << "the archive ends inside a name";
            return decoded;
        }
        // An empty name is the end marker of the archive.
        if (record.name.empty()) break;
        if (at + 8 > bytes.size()) {
            ADD_FAILURE() << "the archive ends inside a size";
            return decoded;
        }
        const uint64_t size = readLittleEndian(bytes, at, 8);
        at += 8;
        // Compares with what is left instead of adding size to at, because a huge size would make
        // that sum wrap around.
        if (size > bytes.size() - at) {
            ADD_FAILURE() << "the archive ends inside the data";
            return decoded;
        }
        record.data = archive.substr(at, size);
        at += size;
        decoded.records.push_back(std::move(record));
    }
    EXPECT_EQ(at, bytes.size()) << "bytes behind the end marker";
    return decoded;
}

std::string sampleBytes(size_t size, unsigned seed) {
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on every
    // platform. About one byte in four is noise; the others are i / 64, which stays the same for
    // 64 positions in a row.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Runs of a few repeated values among noise.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(random() % 4 == 0 ? random() : i / 64);
    return bytes;
}

}  // namespace testing_support
