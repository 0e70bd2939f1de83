#pragma once
// XXH64, the 64-bit xxHash of Yann Collet, written from its published
// algorithm: the hash of a payload block's decoder input. Usable in one piece
// or as a stream of pieces of any size; both give the same value.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xxh64_detail {

inline constexpr uint64_t prime1 = 0x9E3779B185EBCA87ull;
inline constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
inline constexpr uint64_t prime3 = 0x165667B19E3779F9ull;
inline constexpr uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
inline constexpr uint64_t prime5 = 0x27D4EB2F165667C5ull;

inline uint64_t rotateLeft(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// Little-endian loads; memcpy keeps them legal at any alignment.
inline uint64_t load64(const unsigned char* bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}
inline uint64_t load32(const unsigned char* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

inline uint64_t accumulate(uint64_t accumulator, uint64_t lane) {
    accumulator += lane * prime2;
    return rotateLeft(accumulator, 31) * prime1;
}

inline uint64_t mergeRound(uint64_t hash, uint64_t accumulator) {
    hash ^= accumulate(0, accumulator);
    return hash * prime1 + prime4;
}

}  // namespace xxh64_detail

// The state of a hash fed in pieces.
struct Xxh64State {
    uint64_t accumulators[4];
    unsigned char pending[32];  // the start of a stripe not yet complete
    size_t pendingSize;
    uint64_t totalSize;
    uint64_t seed;
};

inline void xxh64Begin(Xxh64State& state, uint64_t seed = 0) {
    using namespace xxh64_detail;
    state.accumulators[0] = seed + prime1 + prime2;
    state.accumulators[1] = seed + prime2;
    state.accumulators[2] = seed;
    state.accumulators[3] = seed - prime1;
    state.pendingSize = 0;
    state.totalSize = 0;
    state.seed = seed;
}

inline void xxh64Stripe(Xxh64State& state, const unsigned char* stripe) {
    for (int lane = 0; lane < 4; ++lane) {
        state.accumulators[lane] = xxh64_detail::accumulate(state.accumulators[lane], xxh64_detail::load64(stripe + 8 * lane));
    }
}

inline void xxh64Add(Xxh64State& state, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    state.totalSize += size;
    if (state.pendingSize > 0) {
        const size_t taken = size < 32 - state.pendingSize ? size : 32 - state.pendingSize;
        std::memcpy(state.pending + state.pendingSize, bytes, taken);
        state.pendingSize += taken;
        bytes += taken;
        size -= taken;
        if (state.pendingSize < 32) return;
        xxh64Stripe(state, state.pending);
        state.pendingSize = 0;
    }
    // Four local accumulators let the compiler keep them in registers.
    uint64_t v1 = state.accumulators[0], v2 = state.accumulators[1];
    uint64_t v3 = state.accumulators[2], v4 = state.accumulators[3];
    for (; size >= 32; bytes += 32, size -= 32) {
        v1 = xxh64_detail::accumulate(v1, xxh64_detail::load64(bytes));
        v2 = xxh64_detail::accumulate(v2, xxh64_detail::load64(bytes + 8));
        v3 = xxh64_detail::accumulate(v3, xxh64_detail::load64(bytes + 16));
        v4 = xxh64_detail::accumulate(v4, xxh64_detail::load64(bytes + 24));
    }
    state.accumulators[0] = v1;
    state.accumulators[1] = v2;
    state.accumulators[2] = v3;
    state.accumulators[3] = v4;
    std::memcpy(state.pending, bytes, size);
    state.pendingSize = size;
}

inline uint64_t xxh64End(const Xxh64State& state) {
    using namespace xxh64_detail;
    uint64_t hash;
    if (state.totalSize >= 32) {
        const uint64_t* v = state.accumulators;
        hash = rotateLeft(v[0], 1) + rotateLeft(v[1], 7) + rotateLeft(v[2], 12) + rotateLeft(v[3], 18);
        for (int lane = 0; lane < 4; ++lane) hash = mergeRound(hash, v[lane]);
    } else {
        hash = state.seed + prime5;
    }
    hash += state.totalSize;

    const unsigned char* rest = state.pending;
    size_t size = state.pendingSize;
    for (; size >= 8; rest += 8, size -= 8) {
        hash ^= accumulate(0, load64(rest));
        hash = rotateLeft(hash, 27) * prime1 + prime4;
    }
    if (size >= 4) {
        hash ^= load32(rest) * prime1;
        hash = rotateLeft(hash, 23) * prime2 + prime3;
        rest += 4;
        size -= 4;
    }
    for (; size > 0; ++rest, --size) {
        hash ^= *rest * prime5;
        hash = rotateLeft(hash, 11) * prime1;
    }

    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}

inline uint64_t xxh64(const void* data, size_t size, uint64_t seed = 0) {
    Xxh64State state;
    xxh64Begin(state, seed);
    xxh64Add(state, data, size);
    return xxh64End(state);
}
