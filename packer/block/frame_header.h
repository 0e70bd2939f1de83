#pragma once
// The header of a zstd frame (RFC 8878, section 3.1.1): what a decoder must
// allocate for it and what it promises.
#include <cstdint>
#include <optional>
#include <span>

struct FrameHeader {
    uint64_t windowSize;                 // the bytes a decoder keeps for back-references
    std::optional<uint64_t> contentSize;
    bool hasChecksum;
};

// nullopt when `frame` does not start with a zstd frame header.
std::optional<FrameHeader> readFrameHeader(std::span<const unsigned char> frame);
