#pragma once
// The payload block that the launcher finds through its build settings:
//
//   "VXJ" | zstd frame (F bytes) | 3 zero bytes | u64 LE 6 + F | 3 zero bytes
//
// The launcher hands everything behind the magic to its decoder, so
// payloadSize is the block's size less the magic.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "block/frame_compressor.h"
#include "format/onefile_format.h"
#include "block/pack_inputs.h"

class ProgressMeter;

inline constexpr std::string_view payloadMagicBytes{payloadMagic, payloadMagicSize};

struct BlockSummary {
    uint64_t files = 0;
    uint64_t dataBytes = 0;     // the packed files' contents
    uint64_t archiveBytes = 0;  // the frame's content: records and end marker
    uint64_t frameBytes = 0;
    uint64_t blockBytes = 0;
    uint64_t payloadHash = 0;   // XXH64 of the decoder input, everything behind the magic
};

// Everything behind the frame.
std::string payloadBlockTrailer(uint64_t frameBytes);

inline uint64_t payloadSizeOfBlock(uint64_t blockBytes) { return blockBytes - payloadMagicSize; }

// Streams the inputs' archive through one frame into `sink`, reading each
// file in pieces. Throws PackError when a file cannot be read or its size
// changed since it was collected.
BlockSummary writePayloadBlock(const std::vector<PackInput>& inputs, const CompressionSettings& settings,
                               const ByteSink& sink, ProgressMeter& progress);
