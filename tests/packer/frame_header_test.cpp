#include "block/frame_header.h"

#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to compare with
#include <zstd.h>

#include "test_support.h"

namespace {

std::string compress(const std::string& content, bool declareSize, bool checksum, int windowLog) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, declareSize);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    const size_t size = ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(size));
    frame.resize(size);
    return frame;
}

TEST(FrameHeader, ReadsWhatTheLibraryReads) {
    for (size_t size : {0, 1, 255, 256, 300, 65791, 65792, 1 << 20, 3 << 20}) {
        for (bool declareSize : {true, false}) {
            for (int windowLog : {10, 17, 22}) {
                const std::string frame =
                    compress(testing_support::sampleBytes(size, unsigned(size)), declareSize, size % 2 == 0, windowLog);
                ZSTD_frameHeader expected{};
                ASSERT_EQ(ZSTD_getFrameHeader(&expected, frame.data(), frame.size()), 0u);
                const auto header = readFrameHeader({reinterpret_cast<const unsigned char*>(frame.data()), frame.size()});
                ASSERT_TRUE(header) << size;
                EXPECT_EQ(header->windowSize, expected.windowSize) << size << " " << windowLog;
                EXPECT_EQ(header->hasChecksum, expected.checksumFlag != 0);
                if (expected.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
                    EXPECT_FALSE(header->contentSize);
                } else {
                    EXPECT_EQ(header->contentSize, expected.frameContentSize);
                }
            }
        }
    }
}

TEST(FrameHeader, RefusesWhatIsNoFrame) {
    const unsigned char noMagic[] = {0x28, 0xB5, 0x2F, 0xFE, 0x00, 0x00};
    const unsigned char truncated[] = {0x28, 0xB5, 0x2F, 0xFD};
    const unsigned char reservedBit[] = {0x28, 0xB5, 0x2F, 0xFD, 0x08, 0x00};
    EXPECT_FALSE(readFrameHeader(noMagic));
    EXPECT_FALSE(readFrameHeader(truncated));
    EXPECT_FALSE(readFrameHeader(reservedBit));
}

}  // namespace
