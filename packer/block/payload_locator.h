#pragma once
// Finds a payload block inside a file: the magic "VXJ" directly followed by
// the magic number that starts every zstd frame.
#include <cstddef>
#include <optional>
#include <span>

// The offset of the block's first byte, or nullopt.
std::optional<size_t> findPayloadBlock(std::span<const unsigned char> file);
