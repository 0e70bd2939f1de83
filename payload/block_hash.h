#pragma once
// The block's hash (format/payload_hash.h), checked before anything is
// written: the segments of a large block hash on several threads.
#include <cstddef>

// The threads that hash the block on this machine, this one among them: one
// a core, within a bound, and one alone for a block of one segment.
int blockHashThreads();

// Reads the whole decoder input and ends the process when its hash differs
// from the one in the build settings. `buffer` (`bufferSize` bytes) is the
// calling thread's; further threads, `threads` in all, read through small
// buffers of their own.
void checkBlockHash(unsigned char* buffer, size_t bufferSize, int threads);
