#include "image/png_image.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/pack_error.h"

namespace {

constexpr size_t signatureSize = 8;

uint32_t bigEndian32(std::span<const unsigned char> bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Inflate (RFC 1951) of a zlib stream (RFC 1950) into at most `limit` bytes.
class Inflater {
public:
    Inflater(std::span<const unsigned char> input, size_t limit, const std::string& name)
        : in(input), limit(limit), name(name) {}

    std::vector<unsigned char> run() {
        if (in.size() < 2 || (in[0] & 0x0F) != 8 || (in[0] << 8 | in[1]) % 31 != 0 || (in[1] & 0x20) != 0) {
            fail("its image data is no zlib stream");
        }
        position = 2;
        bool last = false;
        while (!last) {
            last = bits(1) == 1;
            const uint32_t type = bits(2);
            if (type == 0) {
                stored();
            } else if (type == 1) {
                fixedTables();
                codes();
            } else if (type == 2) {
                dynamicTables();
                codes();
            } else {
                fail("its image data holds a block of no known type");
            }
        }
        return std::move(out);
    }

private:
    struct Huffman {
        std::array<uint16_t, 16> counts{};
        std::array<uint16_t, 320> symbols{};
    };

    [[noreturn]] void fail(const std::string& why) const { throw PackError("the splash '" + name + "' " + why); }

    uint32_t bits(int count) {
        while (bitCount < count) {
            if (position >= in.size()) fail("is cut short in its image data");
            bitBuffer |= uint32_t(in[position++]) << bitCount;
            bitCount += 8;
        }
        const uint32_t value = bitBuffer & ((1u << count) - 1);
        bitBuffer >>= count;
        bitCount -= count;
        return value;
    }

    void emit(unsigned char byte) {
        if (out.size() >= limit) fail("holds more image data than its size needs");
        out.push_back(byte);
    }

    void stored() {
        bitBuffer = 0;
        bitCount = 0;
        if (in.size() - position < 4) fail("is cut short in its image data");
        const uint32_t length = in[position] | uint32_t(in[position + 1]) << 8;
        const uint32_t check = in[position + 2] | uint32_t(in[position + 3]) << 8;
        position += 4;
        if ((length ^ 0xFFFF) != check) fail("has a damaged stored block");
        if (in.size() - position < length) fail("is cut short in its image data");
        for (uint32_t index = 0; index < length; ++index) emit(in[position + index]);
        position += length;
    }

    // Canonical codes from code lengths; lengths of an over-full code are refused.
    void build(Huffman& table, const uint8_t* lengths, size_t count) {
        table.counts.fill(0);
        for (size_t index = 0; index < count; ++index) ++table.counts[lengths[index]];
        int left = 1;
        for (int length = 1; length < 16; ++length) {
            left = left * 2 - table.counts[length];
            if (left < 0) fail("has a damaged Huffman code");
        }
        std::array<uint16_t, 16> offsets{};
        for (int length = 1; length < 15; ++length) offsets[length + 1] = offsets[length] + table.counts[length];
        for (size_t index = 0; index < count; ++index) {
            if (lengths[index] != 0) table.symbols[offsets[lengths[index]]++] = uint16_t(index);
        }
    }

    int decode(const Huffman& table) {
        int code = 0, first = 0, index = 0;
        for (int length = 1; length < 16; ++length) {
            code |= int(bits(1));
            const int count = table.counts[length];
            if (code - first < count) return table.symbols[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        fail("has a damaged Huffman code");
    }

    void fixedTables() {
        uint8_t lengths[288 + 30];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 318, 5);
        build(literals, lengths, 288);
        build(distances, lengths + 288, 30);
    }

    void dynamicTables() {
        const uint32_t literalCount = bits(5) + 257, distanceCount = bits(5) + 1, lengthCount = bits(4) + 4;
        if (literalCount > 286 || distanceCount > 30) fail("has a damaged Huffman code");
        static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        uint8_t lengths[320] = {};
        for (uint32_t index = 0; index < lengthCount; ++index) lengths[order[index]] = uint8_t(bits(3));
        Huffman lengthCode;
        build(lengthCode, lengths, 19);
        uint32_t index = 0;
        while (index < literalCount + distanceCount) {
            const int symbol = decode(lengthCode);
            if (symbol < 16) {
                lengths[index++] = uint8_t(symbol);
                continue;
            }
            uint8_t value = 0;
            uint32_t repeat = 0;
            if (symbol == 16) {
                if (index == 0) fail("has a damaged Huffman code");
                value = lengths[index - 1];
                repeat = 3 + bits(2);
            } else if (symbol == 17) {
                repeat = 3 + bits(3);
            } else {
                repeat = 11 + bits(7);
            }
            if (index + repeat > literalCount + distanceCount) fail("has a damaged Huffman code");
            while (repeat-- > 0) lengths[index++] = value;
        }
        if (lengths[256] == 0) fail("has a damaged Huffman code");
        build(literals, lengths, literalCount);
        build(distances, lengths + literalCount, distanceCount);
    }

    void codes() {
        static constexpr uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr uint16_t distanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                      33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static constexpr uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            const int symbol = decode(literals);
            if (symbol < 256) {
                emit(uint8_t(symbol));
                continue;
            }
            if (symbol == 256) return;
            if (symbol > 285) fail("has a damaged Huffman code");
            const uint32_t length = lengthBase[symbol - 257] + bits(lengthExtra[symbol - 257]);
            const int distanceSymbol = decode(distances);
            if (distanceSymbol > 29) fail("has a damaged Huffman code");
            const uint32_t distance = distanceBase[distanceSymbol] + bits(distanceExtra[distanceSymbol]);
            if (distance > out.size()) fail("refers back before the start of its image data");
            for (uint32_t copied = 0; copied < length; ++copied) emit(out[out.size() - distance]);
        }
    }

    std::span<const unsigned char> in;
    size_t limit;
    const std::string& name;
    size_t position = 0;
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    Huffman literals, distances;
    std::vector<unsigned char> out;
};

int paeth(int left, int up, int upLeft) {
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return left;
    return toUp <= toUpLeft ? up : upLeft;
}

}  // namespace

PngPixels decodePng(std::span<const unsigned char> file, const std::string& name, uint32_t maxSide) {
    const auto fail = [&](const std::string& why) { return PackError("the splash '" + name + "' " + why); };
    size_t at = signatureSize;
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colour = 0;
    std::vector<unsigned char> palette, data;
    bool header = false, ended = false;
    while (!ended) {
        if (file.size() - at < 12) throw fail("is cut short");
        const uint32_t length = bigEndian32(file, at);
        const auto type = file.subspan(at + 4, 4);
        if (length > file.size() - at - 12) throw fail("is cut short");
        const auto body = file.subspan(at + 8, length);
        const std::string kind(type.begin(), type.end());
        if (!header && kind != "IHDR") throw fail("does not begin with its header");
        if (kind == "IHDR") {
            if (header || length != 13) throw fail("has a damaged header");
            header = true;
            width = bigEndian32(body, 0);
            height = bigEndian32(body, 4);
            depth = body[8];
            colour = body[9];
            if (body[10] != 0 || body[11] != 0) throw fail("has a damaged header");
            if (body[12] != 0) throw fail("is interlaced; save it without interlacing");
            const bool paletted = colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8);
            const bool plain = (colour == 0 || colour == 2 || colour == 4 || colour == 6) && depth == 8;
            if (!paletted && !plain) {
                throw fail("has " + std::to_string(depth) + "-bit samples of colour type " + std::to_string(colour) +
                           "; a splash takes 8-bit grey, RGB or RGBA, or a palette");
            }
            if (width < 1 || height < 1 || width > maxSide || height > maxSide) {
                throw fail("is " + std::to_string(width) + " by " + std::to_string(height) +
                           " pixels; a splash is 1 to " + std::to_string(maxSide) + " pixels each way");
            }
        } else if (kind == "PLTE") {
            if (length % 3 != 0 || length == 0 || length > 768) throw fail("has a damaged palette");
            palette.assign(body.begin(), body.end());
        } else if (kind == "IDAT") {
            data.insert(data.end(), body.begin(), body.end());
        } else if (kind == "IEND") {
            ended = true;
        } else if ((type[0] & 0x20) == 0) {
            throw fail("holds a chunk it needs that a splash does not know (" + kind + ")");
        }
        at += 12 + size_t(length);
    }
    if (colour == 3 && palette.empty()) throw fail("has no palette");

    static constexpr int channelsOf[7] = {1, 0, 3, 1, 2, 0, 4};
    const size_t bitsPerPixel = size_t(channelsOf[colour]) * depth;
    const size_t stride = (size_t(width) * bitsPerPixel + 7) / 8;
    const size_t pixelBytes = std::max<size_t>(1, bitsPerPixel / 8);  // the distance the filters look back
    const size_t expected = size_t(height) * (stride + 1);
    std::vector<unsigned char> raw = Inflater(data, expected, name).run();
    if (raw.size() != expected) throw fail("holds less image data than its size needs");

    std::vector<unsigned char> rows(size_t(height) * stride);
    for (size_t y = 0; y < height; ++y) {
        const unsigned char filter = raw[y * (stride + 1)];
        const unsigned char* source = &raw[y * (stride + 1) + 1];
        unsigned char* row = &rows[y * stride];
        const unsigned char* up = y > 0 ? &rows[(y - 1) * stride] : nullptr;
        for (size_t x = 0; x < stride; ++x) {
            const int left = x >= pixelBytes ? row[x - pixelBytes] : 0;
            const int above = up ? up[x] : 0;
            const int aboveLeft = up && x >= pixelBytes ? up[x - pixelBytes] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: predicted = 0; break;
                case 1: predicted = left; break;
                case 2: predicted = above; break;
                case 3: predicted = (left + above) / 2; break;
                case 4: predicted = paeth(left, above, aboveLeft); break;
                default: throw fail("has a row of an unknown filter");
            }
            row[x] = uint8_t(source[x] + predicted);
        }
    }

    PngPixels pixels{width, height, {}};
    pixels.rgb.reserve(size_t(width) * height * 3);
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* row = &rows[y * stride];
        for (size_t x = 0; x < width; ++x) {
            if (colour == 3) {
                const size_t bit = x * depth;
                const unsigned index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
                if (index * 3 + 2 >= palette.size()) throw fail("uses a colour beyond its palette");
                pixels.rgb.insert(pixels.rgb.end(), &palette[index * 3], &palette[index * 3] + 3);
            } else if (colour == 0 || colour == 4) {
                const unsigned char grey = row[x * channelsOf[colour]];
                pixels.rgb.insert(pixels.rgb.end(), {grey, grey, grey});
            } else {
                const unsigned char* rgb = &row[x * channelsOf[colour]];
                pixels.rgb.insert(pixels.rgb.end(), rgb, rgb + 3);
            }
        }
    }
    return pixels;
}
