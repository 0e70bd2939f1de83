#pragma once
// Finds a payload block inside a block file: the magic directly followed by
// the magic number that starts every zstd frame, or by the head of a block
// of several frames (format/onefile_format.h).
// An executable's block is the one its build settings name
// (image/build_settings_reader.h), not the first such bytes.
#include <cstddef>
#include <optional>
#include <span>

// The offset of the block's first byte, or nullopt.
std::optional<size_t> findPayloadBlock(std::span<const unsigned char> file);
