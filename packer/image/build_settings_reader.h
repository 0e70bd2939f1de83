#pragma once
// Finds the BuildSettings record in a packed executable, for showing what it
// carries: the record is the one whose payloadBlock field holds the block's
// address, and it lies in front of the block.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/image_texts.h"

struct FoundBuildSettings {
    BuildSettingsTexts texts;
    uint64_t payloadSize = 0;
    uint64_t payloadHash = 0;
    uint64_t unpackMode = 0;
    uint64_t recordAddress = 0;  // relative to the image base
};

// The record of the executable `file` whose payload block starts at
// `blockOffset`; nullopt when the file is no PE image or no record points at
// the block. Throws PackError when a record is found but its texts lie
// outside the file.
std::optional<FoundBuildSettings> findBuildSettings(std::span<const unsigned char> file, size_t blockOffset);
