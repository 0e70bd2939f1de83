#pragma once
// The frames of a large block of several frames, decoded side by side:
// threads of their own decode whole frames, each into a buffer of its
// content, a bounded number ahead of the reader, which takes them strictly
// in archive order. The threads never end the process: what one meets ends
// it when the reader takes that frame, with the message the reader would
// have given.
#include <cstddef>
#include <cstdint>

#include "format/block_frames.h"

// The most threads that decode frames; a frame in flight holds its whole
// content, so the bound is one on memory too.
inline constexpr int maxFrameDecodingThreads = 8;

// The threads for `frames` on this machine: one a core, within the bound,
// no more than there are frames.
int frameDecodingThreads(const BlockFrames& frames);

// Allocates a buffer for each frame in flight and a decoder for each thread,
// then starts `threads` threads (at least one). `offsets` (count + 1 entries,
// checked against the block) stays valid until stopFramePool.
void startFramePool(const BlockFrames& frames, const uint64_t* offsets, int threads);

// Gives back the frame taken last and waits for the next one in order:
// its content, `*size` bytes, valid until the next call; nullptr once every
// frame has been taken. Ends the process when decoding that frame failed.
const unsigned char* takeDecodedFrame(size_t* size);

// Ends the threads and frees what startFramePool allocated.
void stopFramePool();
