// The payload's hash: plain XXH64 up to one segment, XXH64 of the segments'
// hashes beyond, the same whether fed whole or in pieces.
#include "format/payload_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

std::string randomBytes(size_t size) {
    std::mt19937_64 random(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = char(random());
    return bytes;
}

// Written out from the definition, apart from the code under test.
uint64_t bySegments(const std::string& input) {
    std::string hashes;
    for (size_t at = 0; at < input.size(); at += payloadHashSegmentSize) {
        const uint64_t hash = xxh64(input.data() + at, std::min<size_t>(payloadHashSegmentSize, input.size() - at));
        for (int byte = 0; byte < 8; ++byte) hashes += char(hash >> (8 * byte));
    }
    return xxh64(hashes.data(), hashes.size());
}

TEST(PayloadHash, IsPlainUpToOneSegmentAndOfTheSegmentsBeyond) {
    constexpr size_t segment = payloadHashSegmentSize;
    for (size_t size : {size_t(0), size_t(1), segment - 1, segment}) {
        const std::string input = randomBytes(size);
        EXPECT_EQ(payloadHashSegmentCount(size), 1u) << size;
        EXPECT_EQ(payloadHash(input.data(), input.size()), xxh64(input.data(), input.size())) << size << " bytes";
    }
    for (size_t size : {segment + 1, 2 * segment, 3 * segment - 7}) {
        const std::string input = randomBytes(size);
        EXPECT_EQ(payloadHashSegmentCount(size), (size + segment - 1) / segment) << size;
        EXPECT_EQ(payloadHash(input.data(), input.size()), bySegments(input)) << size << " bytes";
    }
}

// Pieces that end on, before and behind the segments' ends, and the
// segments' hashes put together as the launcher's threads do.
TEST(PayloadHash, GivesTheSameValueInPiecesAndFromItsSegments) {
    const std::string input = randomBytes(2 * payloadHashSegmentSize + 12345);
    const uint64_t whole = payloadHash(input.data(), input.size());
    for (size_t piece : {size_t(1000003), size_t(payloadHashSegmentSize), size_t(payloadHashSegmentSize + 1)}) {
        PayloadHashState state;
        payloadHashBegin(state);
        for (size_t at = 0; at < input.size(); at += piece) {
            payloadHashAdd(state, input.data() + at, std::min(piece, input.size() - at));
        }
        EXPECT_EQ(payloadHashEnd(state), whole) << "pieces of " << piece;
    }
    uint64_t segments[3];
    for (size_t index = 0; index < 3; ++index) {
        const size_t at = index * payloadHashSegmentSize;
        segments[index] = xxh64(input.data() + at, std::min<size_t>(payloadHashSegmentSize, input.size() - at));
    }
    EXPECT_EQ(payloadHashOfSegments(segments, 3), whole);
    EXPECT_EQ(payloadHashOfSegments(segments, 1), segments[0]);
}

}  // namespace
