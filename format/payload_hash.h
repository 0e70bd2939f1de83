#pragma once
// The payload's hash (BuildSettings::payloadHash), for the packer that
// records it and the launcher that checks it before anything is written.
//
// A decoder input of at most one segment (payloadHashSegmentSize bytes)
// hashes as XXH64 (seed 0) of its bytes. A longer one is cut into segments
// of that size, the last one shorter or whole, and its hash is XXH64 of the
// segments' XXH64s, each as 8 bytes little-endian, in order: the segments of
// a large block hash side by side, while a small block keeps the plain hash.
#include <cstddef>
#include <cstdint>

#include "format/xxh64.h"

inline constexpr uint64_t payloadHashSegmentSize = uint64_t(4) << 20;
// A decoder input is below 4 GiB (the image bounds it), so the segments'
// hashes of any input fit a fixed table of this many.
inline constexpr uint64_t maxPayloadHashSegments = (uint64_t(1) << 32) / payloadHashSegmentSize;

// At least one, also for no bytes.
constexpr uint64_t payloadHashSegmentCount(uint64_t inputSize) {
    return inputSize <= payloadHashSegmentSize ? 1 : (inputSize + payloadHashSegmentSize - 1) / payloadHashSegmentSize;
}

namespace payload_hash_detail {

inline void addSegmentHash(Xxh64State& ofSegments, uint64_t hash) {
    unsigned char bytes[8];
    for (int byte = 0; byte < 8; ++byte) bytes[byte] = static_cast<unsigned char>(hash >> (8 * byte));
    xxh64Add(ofSegments, bytes, sizeof bytes);
}

}  // namespace payload_hash_detail

// The hash from the segments' hashes, `count` of them.
inline uint64_t payloadHashOfSegments(const uint64_t* segmentHashes, uint64_t count) {
    if (count == 1) return segmentHashes[0];
    Xxh64State ofSegments;
    xxh64Begin(ofSegments);
    for (uint64_t index = 0; index < count; ++index) payload_hash_detail::addSegmentHash(ofSegments, segmentHashes[index]);
    return xxh64End(ofSegments);
}

// The hash of an input fed in pieces of any size, in order.
struct PayloadHashState {
    Xxh64State segment;     // of the segment being fed
    uint64_t segmentFed;    // its bytes so far
    Xxh64State ofSegments;  // of the complete segments' hashes
    uint64_t segments;      // complete segments so far
};

inline void payloadHashBegin(PayloadHashState& state) {
    xxh64Begin(state.segment);
    state.segmentFed = 0;
    xxh64Begin(state.ofSegments);
    state.segments = 0;
}

inline void payloadHashAdd(PayloadHashState& state, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // A full segment is closed only once a further byte follows, so that
        // an input of exactly one segment keeps the plain hash.
        if (state.segmentFed == payloadHashSegmentSize) {
            payload_hash_detail::addSegmentHash(state.ofSegments, xxh64End(state.segment));
            ++state.segments;
            xxh64Begin(state.segment);
            state.segmentFed = 0;
        }
        const uint64_t room = payloadHashSegmentSize - state.segmentFed;
        const size_t taken = size < room ? size : static_cast<size_t>(room);
        xxh64Add(state.segment, bytes, taken);
        state.segmentFed += taken;
        bytes += taken;
        size -= taken;
    }
}

inline uint64_t payloadHashEnd(const PayloadHashState& state) {
    const uint64_t last = xxh64End(state.segment);
    if (state.segments == 0) return last;
    Xxh64State ofSegments = state.ofSegments;
    payload_hash_detail::addSegmentHash(ofSegments, last);
    return xxh64End(ofSegments);
}

inline uint64_t payloadHash(const void* input, size_t size) {
    PayloadHashState state;
    payloadHashBegin(state);
    payloadHashAdd(state, input, size);
    return payloadHashEnd(state);
}
