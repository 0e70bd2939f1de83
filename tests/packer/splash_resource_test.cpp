// The splash image as the launcher's bitmap: BMP files of each row order and
// pixel size come out as one 32-bit top-down form, and anything else is
// refused with a reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/pack_error.h"
#include "format/onefile_format.h"
#include "image/splash_resource.h"

namespace {

void put(std::string& out, uint64_t value, size_t bytes) {
    for (size_t index = 0; index < bytes; ++index) out += char((value >> (8 * index)) & 0xFF);
}

struct Bitmap {
    int32_t width = 3;
    int32_t height = 2;  // negative: top down
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    uint32_t redMask = 0x00FF0000;
    size_t cutShort = 0;
};

// Pixel (x, y), counted from the top, is blue x, green y, red 0x80.
std::string bmpFile(const Bitmap& b) {
    const int32_t rows = b.height < 0 ? -b.height : b.height;
    const size_t stride = (size_t(b.width) * b.bitsPerPixel + 31) / 32 * 4;
    const size_t masks = b.compression == 3 && b.headerSize == 40 ? 12 : 0;
    const size_t offset = 14 + b.headerSize + masks;
    std::string file = "BM";
    put(file, offset + stride * rows, 4);
    put(file, 0, 4);
    put(file, offset, 4);
    put(file, b.headerSize, 4);
    put(file, uint32_t(b.width), 4);
    put(file, uint32_t(b.height), 4);
    put(file, 1, 2);
    put(file, b.bitsPerPixel, 2);
    put(file, b.compression, 4);
    file.append(20, '\0');
    put(file, b.redMask, 4);
    put(file, 0x0000FF00, 4);
    put(file, 0x000000FF, 4);
    file.resize(offset, '\0');
    for (int32_t stored = 0; stored < rows; ++stored) {
        const int32_t y = b.height < 0 ? stored : rows - 1 - stored;
        std::string row;
        for (int32_t x = 0; x < b.width; ++x) {
            row += {char(x), char(y), char(0x80)};
            if (b.bitsPerPixel == 32) row += char(0xFF);
        }
        row.resize(stride, '\0');
        file += row;
    }
    file.resize(file.size() - b.cutShort);
    return file;
}

ImageResource convert(const std::string& file) {
    return splashResource({reinterpret_cast<const unsigned char*>(file.data()), file.size()}, "splash.bmp");
}

uint32_t field(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t index = 0; index < 4; ++index) value |= uint32_t(uint8_t(bytes[offset + index])) << (8 * index);
    return value;
}

TEST(SplashResource, EveryAcceptedFormBecomesTheTopDownBitmap) {
    const std::vector<Bitmap> accepted = {
        {},
        {.height = -2},
        {.width = 5, .height = 3},  // rows padded to four bytes
        {.bitsPerPixel = 32},
        {.height = -2, .bitsPerPixel = 32, .compression = 3},
        {.bitsPerPixel = 32, .compression = 3, .headerSize = 124},
    };
    for (const Bitmap& b : accepted) {
        const ImageResource resource = convert(bmpFile(b));
        const int32_t rows = b.height < 0 ? -b.height : b.height;
        EXPECT_EQ(resource.type, splashResourceType);
        EXPECT_EQ(resource.id, splashResourceId);
        const std::string& bytes = resource.bytes;
        ASSERT_EQ(bytes.size(), splashHeaderSize + size_t(b.width) * rows * 4);
        EXPECT_EQ(field(bytes, 0), splashHeaderSize);
        EXPECT_EQ(int32_t(field(bytes, 4)), b.width);
        EXPECT_EQ(int32_t(field(bytes, 8)), -rows);
        EXPECT_EQ(field(bytes, 12), 1u | (32u << 16));
        EXPECT_EQ(field(bytes, 16), 0u);
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < b.width; ++x) {
                const size_t at = splashHeaderSize + (size_t(y) * b.width + x) * 4;
                EXPECT_EQ(bytes.substr(at, 4), std::string({char(x), char(y), char(0x80), '\0'})) << x << "," << y;
            }
        }
    }
}

TEST(SplashResource, AnythingElseIsRefusedWithItsReason) {
    struct Case {
        std::string file;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"\x89PNG\r\n\x1a\n" + std::string(64, '\0'), "is a PNG image"},
        {"just some text, long enough to be read as a header", "neither a BMP nor a PNG"},
        {"", "neither a BMP nor a PNG"},
        {bmpFile({.headerSize = 12}), "known header form"},
        {bmpFile({.bitsPerPixel = 8}), "8 bits per pixel"},
        {bmpFile({.compression = 1}), "compressed"},
        {bmpFile({.bitsPerPixel = 32, .compression = 3, .redMask = 0xFF}), "colour masks"},
        {bmpFile({.width = 0}), "0 by 2 pixels"},
        {bmpFile({.width = int32_t(splashMaxSide) + 1, .height = 1}), "pixels each way"},
        {bmpFile({.height = -int32_t(splashMaxSide) - 1}), "pixels each way"},
        {bmpFile({.cutShort = 1}), "cut short"},
        {bmpFile({}).substr(0, 30), "known header form"},
    };
    for (const Case& c : cases) {
        try {
            convert(c.file);
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const PackError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("splash.bmp"), std::string::npos) << error.what();
        }
    }
}

}  // namespace
