#pragma once
// The payload block that the launcher finds through its build settings, in
// one frame or in several (format/onefile_format.h). The launcher hands
// everything behind the magic to its decoder, so payloadSize is the block's
// size less the magic.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "block/frame_compressor.h"
#include "format/onefile_format.h"
#include "block/pack_inputs.h"
#include "base/progress_sink.h"

inline constexpr std::string_view payloadMagicBytes{payloadMagic, payloadMagicSize};

struct BlockSummary {
    uint64_t files = 0;
    uint64_t dataBytes = 0;     // the packed files' contents
    uint64_t archiveBytes = 0;  // the frames' content: records and end marker
    uint64_t frameCount = 0;
    uint64_t frameBytes = 0;    // F: everything between the magic and the trailer
    uint64_t blockBytes = 0;
    uint64_t payloadHash = 0;   // of the decoder input, everything behind the magic (format/payload_hash.h)
};

// Everything behind the frames (and the index).
std::string payloadBlockTrailer(uint64_t frameBytes);

// How many frames an archive of `archiveBytes` goes into.
uint64_t blockFrameCount(uint64_t archiveBytes, uint64_t frameContentSize);

inline uint64_t payloadSizeOfBlock(uint64_t blockBytes) { return blockBytes - payloadMagicSize; }

// Streams the inputs' archive into `sink`, reading each file in pieces: one
// frame compressed on all threads, or frames compressed side by side, as
// many at once as there are threads. The bytes are the same for every thread
// count. `progress` hears of each piece of file data read. Throws PackError
// when a file cannot be read or its size changed since it was collected.
BlockSummary writePayloadBlock(const std::vector<PackInput>& inputs, const CompressionSettings& settings,
                               const ByteSink& sink, const ProgressSink& progress);
