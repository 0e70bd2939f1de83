#pragma once
// The least work that unpacking the packed block takes, shared by the bare
// programs that measure the launcher against it (bare_loop.cpp,
// bare_cycle.cpp). One zstd stream decoded on a second thread into eight
// windows of 131,072 bytes in turn; records parsed as they come; each file
// written in chunks of at most 32,768 bytes, straight from the window unless
// a chunk spans two windows, and closed on a third thread; each directory
// created once. A block of several frames gets the launcher's freedom: its
// frames decoded by the launcher's frame pool, and the files that lie whole
// in one frame written straight from it by as many threads as the launcher's
// writers.
#include <string>

struct BareUnpackOptions {
    bool decodeOnly = false;       // write nothing: what decoding alone costs
    bool copyChunks = false;       // copy every chunk into a buffer first, as the launcher's readPayload does
    bool launcherFolders = false;  // make folders with the launcher's own createParentDirectories
};

// Unpacks the block of this image's build settings below `target`; ends the
// process with status 2 on any failure.
void unpackBare(const std::wstring& target, const BareUnpackOptions& options);

[[noreturn]] void failBare(const char* what);
