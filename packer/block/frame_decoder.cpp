#include "block/frame_decoder.h"

#include <algorithm>
#include <cstring>
#include <zstd.h>

#include "base/pack_error.h"

void FrameDecoder::ContextDeleter::operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }

FrameDecoder::FrameDecoder(std::span<const unsigned char> input, bool severalFrames)
    : context(ZSTD_createDCtx()), input(input), window(ZSTD_DStreamOutSize(), '\0'), severalFrames(severalFrames) {
    if (!context) throw PackError("zstd: out of memory");
}

FrameDecoder::~FrameDecoder() = default;

size_t FrameDecoder::read(unsigned char* destination, size_t count) {
    size_t copied = 0;
    while (copied < count) {
        if (windowPos == windowEnd) {
            if (frameEnded) break;
            refill();
            continue;
        }
        const size_t n = std::min(count - copied, windowEnd - windowPos);
        std::memcpy(destination + copied, window.data() + windowPos, n);
        windowPos += n;
        copied += n;
    }
    return copied;
}

void FrameDecoder::refill() {
    ZSTD_inBuffer in{input.data(), input.size(), inputPos};
    ZSTD_outBuffer out{window.data(), window.size(), 0};
    const size_t result = ZSTD_decompressStream(context.get(), &out, &in);
    if (ZSTD_isError(result)) throw PackError(std::string("the payload frame is damaged: ") + ZSTD_getErrorName(result));
    const bool progressed = in.pos != inputPos || out.pos != 0;
    if (result != 0 && !progressed) throw PackError("the payload frame is truncated");
    inputPos = in.pos;
    windowPos = 0;
    windowEnd = out.pos;
    // A frame's end is the end only where no further frame follows.
    frameEnded = result == 0 && (!severalFrames || inputPos == input.size());
}
