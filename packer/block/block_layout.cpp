#include "block/block_layout.h"

#include <string>

#include "base/pack_error.h"
#include "block/frame_header.h"

BlockLayout readBlockLayout(std::span<const unsigned char> decoderInput) {
    if (!startsWithBlockHead(decoderInput.data(), decoderInput.size())) return BlockLayout{decoderInput};
    BlockFrames frames{};
    if (decoderInput.size() < blockHeadSize || !readBlockHead(decoderInput.data(), decoderInput.size(), &frames)) {
        throw PackError("the payload block's head of its frames is damaged");
    }
    const auto index = decoderInput.subspan(size_t(frames.indexOffset), blockIndexSize(frames.count));
    std::vector<uint64_t> offsets(size_t(frames.count) + 1);
    if (!isBlockIndexHeader(index.data(), frames) ||
        !frameOffsetsFromIndex(index.data() + skippableFrameHeaderSize, frames, offsets.data())) {
        throw PackError("the payload block's index of its frames is damaged");
    }
    for (uint32_t number = 0; number < frames.count; ++number) {
        const auto frame = decoderInput.subspan(size_t(offsets[number]), size_t(offsets[number + 1] - offsets[number]));
        const auto header = readFrameHeader(frame);
        if (!header || header->contentSize != frameContentOf(frames, number) || !header->hasChecksum) {
            throw PackError("frame " + std::to_string(number + 1) + " of the payload block does not declare the content " +
                            "size that the head calls for, with a checksum");
        }
    }
    return BlockLayout{decoderInput.subspan(blockHeadSize, size_t(frames.indexOffset - blockHeadSize)), frames.count,
                       frames.frameContentSize, frames.archiveSize};
}
