#pragma once
// Where a payload block's frames lie (format/block_frames.h): one frame at
// the start of the decoder input, or the frames that a head and an index
// name, each checked against its own header.
#include <cstdint>
#include <span>
#include <vector>

#include "format/block_frames.h"

struct BlockLayout {
    // From the first frame's start: for one frame the whole decoder input,
    // the trailer included; for several exactly the frames.
    std::span<const unsigned char> frames;
    uint64_t frameCount = 1;
    uint64_t frameContentSize = 0;  // S; 0 for one frame
    uint64_t archiveSize = 0;       // the frames' content together; 0 for one frame
};

// Throws PackError when the head, the index or a frame's header does not
// hold what the format asks for.
BlockLayout readBlockLayout(std::span<const unsigned char> decoderInput);
