#pragma once
// The scanner of a payload block of several frames (format/onefile_format.h),
// for the packer's listing and the launcher: the head and the index are read
// and held to the format's bounds before a reader allocates anything for the
// frames or decodes a byte.
#include <cstddef>
#include <cstdint>

#include "format/onefile_format.h"

// The layout that a block's head states, once checked against the block.
struct BlockFrames {
    uint32_t count;             // N, at least 2
    uint64_t frameContentSize;  // S: each frame's content but the last's
    uint64_t archiveSize;       // the content of all frames together
    uint64_t indexOffset;       // of the index in the decoder input
};

namespace block_frames_detail {

inline uint64_t loadLittleEndian(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t index = count; index-- > 0;) value = (value << 8) | bytes[index];
    return value;
}

}  // namespace block_frames_detail

constexpr size_t blockIndexSize(uint32_t frameCount) {
    return skippableFrameHeaderSize + size_t(frameCount) * blockIndexEntrySize;
}

// True when the decoder input starts with a head rather than with a frame.
inline bool startsWithBlockHead(const unsigned char* bytes, size_t count) {
    return count >= 4 && block_frames_detail::loadLittleEndian(bytes, 4) == blockHeadMagic;
}

// Reads the head (blockHeadSize bytes) of a decoder input of `inputSize`
// bytes: false when it is no head, or states a layout that the block cannot
// hold or that lies outside the bounds.
inline bool readBlockHead(const unsigned char* head, uint64_t inputSize, BlockFrames* frames) {
    using block_frames_detail::loadLittleEndian;
    if (loadLittleEndian(head, 4) != blockHeadMagic || loadLittleEndian(head + 4, 4) != blockHeadContentSize) {
        return false;
    }
    const uint64_t count = loadLittleEndian(head + 8, 4);
    const uint64_t contentSize = loadLittleEndian(head + 12, 8);
    const uint64_t archiveSize = loadLittleEndian(head + 20, 8);
    if (count < 2 || count > maxBlockFrameCount) return false;
    if (contentSize < minFrameContentSize || contentSize > maxFrameContentSize) return false;
    // The last frame holds 1 to S bytes; the bounds keep the products small.
    if (archiveSize <= (count - 1) * contentSize || archiveSize > count * contentSize) return false;
    // Room for the head, a byte of each frame, the index and the trailer.
    const uint64_t fixed = blockHeadSize + blockIndexSize(uint32_t(count)) + payloadTrailerSize;
    if (inputSize < fixed + count) return false;
    frames->count = uint32_t(count);
    frames->frameContentSize = contentSize;
    frames->archiveSize = archiveSize;
    frames->indexOffset = inputSize - payloadTrailerSize - blockIndexSize(uint32_t(count));
    return true;
}

// The index's first skippableFrameHeaderSize bytes: its magic and the length that `frames` calls for.
inline bool isBlockIndexHeader(const unsigned char* bytes, const BlockFrames& frames) {
    using block_frames_detail::loadLittleEndian;
    return loadLittleEndian(bytes, 4) == blockIndexMagic &&
           loadLittleEndian(bytes + 4, 4) == uint64_t(frames.count) * blockIndexEntrySize;
}

// Index entry `index` (blockIndexEntrySize bytes): a frame's length.
inline uint64_t blockIndexEntry(const unsigned char* entry) {
    return block_frames_detail::loadLittleEndian(entry, blockIndexEntrySize);
}

// The content that frame `index` must declare.
inline uint64_t frameContentOf(const BlockFrames& frames, uint32_t index) {
    return index + 1 < frames.count ? frames.frameContentSize
                                    : frames.archiveSize - uint64_t(frames.count - 1) * frames.frameContentSize;
}

// Walks the index's lengths: `offsets` (count + 1 entries) gets each frame's
// offset in the decoder input and the index's own behind the last; false when
// a frame is empty or the frames do not exactly fill the room between the
// head and the index (a frame reaching into its neighbour or the index).
inline bool frameOffsetsFromIndex(const unsigned char* entries, const BlockFrames& frames, uint64_t* offsets) {
    uint64_t at = blockHeadSize;
    for (uint32_t index = 0; index < frames.count; ++index) {
        const uint64_t length = blockIndexEntry(entries + size_t(index) * blockIndexEntrySize);
        if (length == 0 || length > frames.indexOffset - at) return false;
        offsets[index] = at;
        at += length;
    }
    offsets[frames.count] = at;
    return at == frames.indexOffset;
}
