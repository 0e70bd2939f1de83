#include "block/frame_compressor.h"

#include <algorithm>
#include <bit>
#include <zstd.h>

#include "base/pack_error.h"

namespace {

// ZSTD_ps_enable and ZSTD_ps_disable: their enum lives in zstd's experimental
// section, the parameter itself is stable. Left on auto, level 16 and above
// with a 2^27 window would switch long-distance matching on by themselves.
constexpr int longDistanceMatchingOn = 1;
constexpr int longDistanceMatchingOff = 2;

void check(size_t result, std::string_view what) {
    if (ZSTD_isError(result)) throw PackError("zstd: " + std::string(what) + ": " + ZSTD_getErrorName(result));
}

void setParameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, std::string_view name) {
    check(ZSTD_CCtx_setParameter(context, parameter, value), "cannot set " + std::string(name));
}

}  // namespace

int frameWindowLog(uint64_t contentSize, int maxWindowLog) {
    const int needed = contentSize <= 1 ? 0 : std::bit_width(contentSize - 1);
    return std::max(smallestWindowLog, std::min({needed, maxWindowLog, largestWindowLog}));
}

void FrameCompressor::ContextDeleter::operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }

FrameCompressor::FrameCompressor(const CompressionSettings& settings, uint64_t contentSize, ByteSink sink)
    : context(ZSTD_createCCtx()), sink(std::move(sink)), output(ZSTD_CStreamOutSize(), '\0'), contentSize(contentSize) {
    if (!context) throw PackError("zstd: out of memory");
    ZSTD_CCtx* cctx = context.get();
    setParameter(cctx, ZSTD_c_compressionLevel, settings.level, "the compression level");
    setParameter(cctx, ZSTD_c_windowLog, frameWindowLog(contentSize, settings.maxWindowLog), "the window size");
    setParameter(cctx, ZSTD_c_enableLongDistanceMatching,
                 settings.longDistanceMatching ? longDistanceMatchingOn : longDistanceMatchingOff, "long distance matching");
    setParameter(cctx, ZSTD_c_checksumFlag, 1, "the content checksum");
    setParameter(cctx, ZSTD_c_contentSizeFlag, 1, "the content size");
    setParameter(cctx, ZSTD_c_nbWorkers, settings.threads, "the worker threads");
    check(ZSTD_CCtx_setPledgedSrcSize(cctx, contentSize), "cannot declare the content size");
}

FrameCompressor::~FrameCompressor() = default;

void FrameCompressor::add(std::string_view bytes) {
    bytesIn += bytes.size();
    if (bytesIn > contentSize) throw PackError("the archive grew beyond its declared size while it was packed");
    drive(bytes, false);
}

void FrameCompressor::finish() {
    if (bytesIn != contentSize) throw PackError("the archive ended short of its declared size while it was packed");
    drive({}, true);
}

void FrameCompressor::drive(std::string_view bytes, bool last) {
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    const auto mode = last ? ZSTD_e_end : ZSTD_e_continue;
    while (true) {
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        const size_t remaining = ZSTD_compressStream2(context.get(), &out, &input, mode);
        check(remaining, "compression failed");
        if (out.pos > 0) {
            sink(std::string_view(output.data(), out.pos));
            frameBytes += out.pos;
        }
        const bool done = last ? remaining == 0 : input.pos == input.size;
        if (done) return;
    }
}
