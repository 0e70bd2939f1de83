#include "block/frame_header.h"

#include "base/byte_order.h"

namespace {

constexpr uint64_t frameMagic = 0xFD2FB528;
constexpr int smallestWindowLog = 10;

}  // namespace

std::optional<FrameHeader> readFrameHeader(std::span<const unsigned char> frame) {
    if (frame.size() < 5 || readLittleEndian(frame, 0, 4) != frameMagic) return std::nullopt;
    const unsigned descriptor = frame[4];
    const unsigned contentSizeFlag = descriptor >> 6;
    const bool singleSegment = descriptor & 0x20;
    const bool reservedBit = descriptor & 0x08;
    const unsigned dictionaryIdFlag = descriptor & 0x03;
    if (reservedBit) return std::nullopt;

    size_t offset = 5;
    uint64_t windowSize = 0;
    if (!singleSegment) {
        if (frame.size() <= offset) return std::nullopt;
        const unsigned windowDescriptor = frame[offset++];
        const uint64_t base = uint64_t{1} << (smallestWindowLog + (windowDescriptor >> 3));
        windowSize = base + base / 8 * (windowDescriptor & 0x07);
    }
    static constexpr size_t dictionaryIdBytes[] = {0, 1, 2, 4};
    offset += dictionaryIdBytes[dictionaryIdFlag];

    static constexpr size_t contentSizeBytes[] = {0, 2, 4, 8};
    const size_t sizeBytes = contentSizeFlag == 0 && singleSegment ? 1 : contentSizeBytes[contentSizeFlag];
    std::optional<uint64_t> contentSize;
    if (sizeBytes > 0) {
        if (frame.size() < offset + sizeBytes) return std::nullopt;
        contentSize = readLittleEndian(frame, offset, sizeBytes) + (sizeBytes == 2 ? 256 : 0);
    }
    // A single-segment frame's window is its whole content.
    if (singleSegment) windowSize = contentSize.value_or(0);
    return FrameHeader{windowSize, contentSize, (descriptor & 0x04) != 0};
}
