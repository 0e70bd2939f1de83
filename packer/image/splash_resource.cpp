/*
 * Turns an image file into the single bitmap form the launcher shows, with rows from the top and
 * four bytes per pixel. A PNG is decoded first; a BMP is read in place after its header, size and
 * extent have been checked. Both then go through bitmapResource, which asks a callback for the
 * pixel at x and y, so the differences in row order, row padding and colour order stay with the
 * source.
 */
#include "image/splash_resource.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/byte_order.h"
#include "base/pack_error.h"
#include "format/onefile_format.h"
#include "image/image_signatures.h"
#include "image/png_image.h"

namespace {

constexpr size_t fileHeaderSize = 14;  // "BM", file size, reserved, pixel offset
constexpr uint32_t uncompressed = 0;  // BI_RGB
constexpr uint32_t bitFields = 3;     // BI_BITFIELDS

bool startsWith(std::span<const unsigned char> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin(), [](char a, unsigned char b) {
        return static_cast<unsigned char>(a) == b;
    });
}

int32_t readSigned32(std::span<const unsigned char> data, size_t offset) {
    return static_cast<int32_t>(static_cast<uint32_t>(readLittleEndian(data, offset, 4)));
}

// The launcher's bitmap of `width` by `height` pixels; pixel(x, y), counted
// from the top, gives three bytes: red, green, blue when `rgb`, else blue,
// green, red.
template <typename Pixel>
ImageResource bitmapResource(int32_t width, int32_t height, Pixel pixel, bool rgb) {
    ImageResource resource{splashResourceType, splashResourceId, 0, {}};
    std::string& out = resource.bytes;
    out.reserve(splashHeaderSize + uint64_t(width) * uint64_t(height) * 4);
    appendLittleEndian(out, splashHeaderSize, 4);
    appendLittleEndian(out, uint32_t(width), 4);
    // A negative height marks a top-down bitmap, which matches the loop below. A height of 2 is
    // stored as 0xFFFFFFFE.
    appendLittleEndian(out, uint32_t(-height), 4);
    appendLittleEndian(out, 1, 2);
    appendLittleEndian(out, 32, 2);
    appendLittleEndian(out, uncompressed, 4);
    appendLittleEndian(out, uint64_t(width) * uint64_t(height) * 4, 4);
    // Completes the header: 24 bytes are written above, and these make it 40.
    out.append(16, '\0');  // resolution and palette: none
    for (size_t y = 0; y < size_t(height); ++y) {
        for (size_t x = 0; x < size_t(width); ++x) {
            const unsigned char* bytes = pixel(x, y);
            // Stored as blue, green, red and a zero byte, so red and blue swap places for an RGB
            // source. At four bytes a pixel, rows need no padding.
            out.append({char(bytes[rgb ? 2 : 0]), char(bytes[1]), char(bytes[rgb ? 0 : 2]), '\0'});
        }
    }
    return resource;
}

}  // namespace

ImageResource splashResource(std::span<const unsigned char> file, const std::string& name) {
    // Only builds the error; the callers throw it, which keeps each exit visible where it happens.
    const auto refuse = [&](const std::string& why) { return PackError("the splash '" + name + "' " + why); };
    if (isPng(file)) {
        const PngPixels png = decodePng(file, name, splashMaxSide);
        return bitmapResource(int32_t(png.width), int32_t(png.height), [&](size_t x, size_t y) {
            return &png.rgb[(y * png.width + x) * 3];
        }, true);
    }
    // The four bytes behind the file header hold the size of the next header, so they must be
    // there before it is read.
    if (!startsWith(file, "BM") || file.size() < fileHeaderSize + 4) throw refuse("is neither a BMP nor a PNG image");
    const uint64_t headerSize = readLittleEndian(file, fileHeaderSize, 4);
    if (!isBitmapHeaderSize(headerSize) ||
        file.size() < fileHeaderSize + headerSize) {
        throw refuse("is not a BMP file of a known header form");
    }
    const size_t header = fileHeaderSize;
    const int32_t width = readSigned32(file, header + 4);
    const int32_t givenHeight = readSigned32(file, header + 8);
    const uint64_t planes = readLittleEndian(file, header + 12, 2);
    const uint64_t bitsPerPixel = readLittleEndian(file, header + 14, 2);
    const uint64_t compression = readLittleEndian(file, header + 16, 4);
    if (planes != 1 || (bitsPerPixel != 24 && bitsPerPixel != 32)) {
        throw refuse("has " + std::to_string(bitsPerPixel) + " bits per pixel; a splash takes 24 or 32");
    }
    // Bit-field pixels are accepted too when their masks describe the same byte order as plain
    // 32-bit pixels: blue in the lowest byte, then green, then red.
    bool standardMasks = compression == uncompressed;
    if (compression == bitFields && bitsPerPixel == 32) {
        // The masks follow a 40-byte header and lie inside the later forms.
        const size_t masks = header + 40;
        if (file.size() < masks + 12) throw refuse("is cut short in its colour masks");
        standardMasks = readLittleEndian(file, masks, 4) == 0x00FF0000 && readLittleEndian(file, masks + 4, 4) == 0x0000FF00 &&
                        readLittleEndian(file, masks + 8, 4) == 0x000000FF;
    }
    if (!standardMasks) throw refuse("is compressed or has colour masks of its own; a splash takes plain BGR pixels");
    const bool topDown = givenHeight < 0;
    // Widened before the sign changes, because -2147483648 has no positive counterpart in 32 bits.
    const int64_t height = topDown ? -int64_t(givenHeight) : int64_t(givenHeight);
    if (width < 1 || height < 1 || width > int64_t(splashMaxSide) || height > int64_t(splashMaxSide)) {
        throw refuse("is " + std::to_string(width) + " by " + std::to_string(height) + " pixels; a splash is 1 to " +
                     std::to_string(splashMaxSide) + " pixels each way");
    }
    const uint64_t pixelOffset = readLittleEndian(file, 10, 4);
    const uint64_t bytesPerPixel = bitsPerPixel / 8;
    // Rows in a BMP are padded to 4 bytes. Three pixels of 24 bits are 72 bits: (72 + 31) / 32 = 3
    // units of 4 bytes, so 12 bytes for 9 bytes of colour.
    const uint64_t stride = (uint64_t(width) * bitsPerPixel + 31) / 32 * 4;
    // The order matters: the offset is known to lie within the file before it is subtracted, and
    // dividing by the stride avoids a product that could overflow. The stride is not zero because
    // the width is at least 1. The last row has to be there with its padding.
    if (pixelOffset < fileHeaderSize + headerSize || pixelOffset > file.size() ||
        (file.size() - pixelOffset) / stride < uint64_t(height)) {
        throw refuse("is cut short: its pixels do not fit in the file");
    }

    return bitmapResource(width, int32_t(height), [&](size_t x, size_t y) {
        // A bottom-up file stores its last row first: with a height of 2, y = 0 reads row 1.
        const uint64_t sourceRow = topDown ? y : uint64_t(height) - 1 - y;
        return &file[pixelOffset + sourceRow * stride + x * bytesPerPixel];
    }, false);
}
