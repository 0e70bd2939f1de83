#pragma once
// One zstd frame, compressed as a stream: the archive goes in piece by piece
// and the frame comes out through a sink, so no input is held whole.
#include <cstdint>

#include "base/byte_sink.h"
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct ZSTD_CCtx_s;

struct CompressionSettings {
    int level = 19;
    int threads = 1;                    // worker threads; the frame is the same for every count
    // At most 2^23: measured on a 256 MiB application, such frames are 3.5%
    // larger than with the decoder's limit of 2^27 but unpack about a quarter
    // faster with less than half the memory (bench/RESULTS.md).
    int maxWindowLog = 23;
    bool longDistanceMatching = false;  // smaller frames, but they decode more slowly
    // The archive goes into frames of this much content each, the last one
    // the rest, which a launcher decodes side by side; an archive of at most
    // this size stays one frame (bench/RESULTS.md has the measurements).
    uint64_t frameContentSize = 16ull << 20;
};

inline constexpr int smallestWindowLog = 10;
inline constexpr int largestWindowLog = 27;

// The window for a frame of `contentSize` bytes: the smallest power of two
// that holds the whole content, within [2^10, 2^maxWindowLog]. The launcher
// allocates the window, so it is never bigger than the content needs.
int frameWindowLog(uint64_t contentSize, int maxWindowLog);


class FrameCompressor {
public:
    // The frame declares `contentSize` and carries a content checksum; add()
    // must be given exactly that many bytes before finish().
    FrameCompressor(const CompressionSettings& settings, uint64_t contentSize, ByteSink sink);
    ~FrameCompressor();
    FrameCompressor(const FrameCompressor&) = delete;
    FrameCompressor& operator=(const FrameCompressor&) = delete;

    void add(std::string_view bytes);
    void finish();
    uint64_t frameSize() const { return frameBytes; }

private:
    struct ContextDeleter {
        void operator()(ZSTD_CCtx_s* context) const;
    };
    void drive(std::string_view bytes, bool last);

    std::unique_ptr<ZSTD_CCtx_s, ContextDeleter> context;
    ByteSink sink;
    std::string output;
    uint64_t contentSize;
    uint64_t bytesIn = 0;
    uint64_t frameBytes = 0;
};
