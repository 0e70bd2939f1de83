#pragma once
// Reads a payload block's frames from memory as one stream of decoded bytes,
// the way the launcher does, for listing and checking packed files.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct ZSTD_DCtx_s;

class FrameDecoder {
public:
    // `input` starts with the frame; whatever lies behind the frame is not
    // decoded. With `severalFrames`, `input` is frames back to back, each
    // decoded after the one before, to the end of `input`.
    explicit FrameDecoder(std::span<const unsigned char> input, bool severalFrames = false);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Copies up to `count` decoded bytes and returns how many; fewer only
    // once the frame has ended. Throws PackError for a damaged or truncated
    // frame and for a content checksum that does not match.
    size_t read(unsigned char* destination, size_t count);

    // True once the whole frame (every frame) has been decoded and its checksum verified.
    bool finished() const { return frameEnded && windowPos == windowEnd; }
    uint64_t frameBytes() const { return inputPos; }

private:
    struct ContextDeleter {
        void operator()(ZSTD_DCtx_s* context) const;
    };
    void refill();

    std::unique_ptr<ZSTD_DCtx_s, ContextDeleter> context;
    std::span<const unsigned char> input;
    size_t inputPos = 0;
    std::string window;
    size_t windowPos = 0;
    size_t windowEnd = 0;
    bool frameEnded = false;
    bool severalFrames;
};
