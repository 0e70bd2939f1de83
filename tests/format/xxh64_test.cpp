// XXH64 against published values and against libzstd, whose frames carry
// the low 32 bits of XXH64 of their content as the content checksum.
#include "format/xxh64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include <zstd.h>

namespace {

uint64_t hashOf(std::string_view text, uint64_t seed = 0) { return xxh64(text.data(), text.size(), seed); }

TEST(Xxh64, GivesThePublishedValues) {
    EXPECT_EQ(hashOf(""), 0xEF46DB3751D8E999ull);
    EXPECT_EQ(hashOf("a"), 0xD24EC4F1A98C6E5Bull);
    EXPECT_EQ(hashOf("abc"), 0x44BC2CF5AD770999ull);
    EXPECT_EQ(hashOf("xxhash"), 0x32DD38952C4BC720ull);
    EXPECT_EQ(hashOf("xxhash", 20141025), 0xB559B98D844E0635ull);
    EXPECT_EQ(hashOf("Nobody inspects the spammish repetition"), 0xFBCEA83C8A378BF1ull);
}

uint32_t zstdContentChecksum(const std::string& content) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    const size_t size = ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(size));
    uint32_t checksum = 0;
    for (int index = 0; index < 4; ++index) checksum |= uint32_t(uint8_t(frame[size - 4 + index])) << (8 * index);
    return checksum;
}

// Every length up to a few stripes, so each path of the tail is taken.
TEST(Xxh64, AgreesWithTheChecksumsOfZstdFrames) {
    std::mt19937 random(7);
    std::string content;
    for (size_t length = 0; length <= 200; ++length) {
        EXPECT_EQ(uint32_t(hashOf(content)), zstdContentChecksum(content)) << length << " bytes";
        content += char(random());
    }
    content.resize(1 << 20);
    for (char& byte : content) byte = char(random() % 7);
    EXPECT_EQ(uint32_t(hashOf(content)), zstdContentChecksum(content));
}

TEST(Xxh64, GivesTheSameValueInAnyPieces) {
    std::mt19937 random(11);
    std::string content(10007, '\0');
    for (char& byte : content) byte = char(random());
    const uint64_t whole = hashOf(content);
    for (size_t piece : {1, 3, 31, 32, 33, 64, 1000}) {
        Xxh64State state;
        xxh64Begin(state);
        for (size_t at = 0; at < content.size(); at += piece) {
            xxh64Add(state, content.data() + at, std::min(piece, content.size() - at));
        }
        EXPECT_EQ(xxh64End(state), whole) << "pieces of " << piece;
    }
}

}  // namespace
