#pragma once
// Helpers for the packer's tests: writing inputs, running the built
// onefile-pack, and an archive decoder that shares no code with the packer's.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/packer/process.h"

namespace testing_support {

// Writes `content` to `path`, creating its folders; returns the path.
std::filesystem::path writeFile(const std::filesystem::path& path, std::string_view content);

std::string readFile(const std::filesystem::path& path);

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Fails the current test for each part that `text` lacks, showing the text.
void expectContainsAll(const std::string& text, std::initializer_list<std::string_view> parts);

// Runs the onefile-pack built with these tests.
ProcessResult runPacker(const std::vector<std::string>& arguments);

struct DecodedRecord {
    std::u16string name;
    std::string data;
};

struct DecodedBlock {
    std::string frame;    // the zstd frame, as found behind the magic
    std::string trailer;  // everything behind the frame
    std::vector<DecodedRecord> records;
};

// Decodes a payload block with libzstd's one-shot API and parses its archive;
// fails the current test (and returns what it has) when the block is malformed.
DecodedBlock decodeBlock(std::string_view block);

// Deterministic bytes that compress a little, like a real binary.
std::string sampleBytes(size_t size, unsigned seed);

}  // namespace testing_support
