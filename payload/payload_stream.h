#pragma once
// The decoded archive, read strictly in order from the embedded payload block.
#include <cstdint>

#include <zstd.h>

inline constexpr size_t payloadWindowSize = 131072;

struct PayloadStream {
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input;
    // Between decoder calls: size = decoded bytes held, pos = bytes handed out.
    ZSTD_outBuffer window;
    // The last call filled the whole window, so the decoder may hold more
    // output even when the input is used up.
    bool lastCallFilledWindow;
};

// Checks the magic, allocates the window and creates the decoder.
void openPayloadStream();

// Copies exactly `count` further decoded bytes to `destination`, or ends the process.
void readPayload(void* destination, uint64_t count);

void closePayloadStream();
