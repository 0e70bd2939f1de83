#pragma once
// Bounds-checked little-endian reads for the image readers of the tests: a
// damaged file gives a FormatError, never a read past its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace image {

using ByteView = std::span<const unsigned char>;

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void requireRange(ByteView bytes, uint64_t offset, uint64_t size, const char* what) {
    if (offset > bytes.size() || size > bytes.size() - offset)
        throw FormatError(std::string(what) + " lies outside the data");
}

inline uint64_t readLe(ByteView bytes, uint64_t offset, int size, const char* what) {
    requireRange(bytes, offset, size, what);
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
    return value;
}

inline uint16_t readU16(ByteView bytes, uint64_t offset, const char* what) {
    return static_cast<uint16_t>(readLe(bytes, offset, 2, what));
}

inline uint32_t readU32(ByteView bytes, uint64_t offset, const char* what) {
    return static_cast<uint32_t>(readLe(bytes, offset, 4, what));
}

inline uint64_t readU64(ByteView bytes, uint64_t offset, const char* what) {
    return readLe(bytes, offset, 8, what);
}

// The UTF-16LE text at `offset` up to its NUL, which must come before `limit`.
// `end`, when given, receives the offset just behind the NUL.
inline std::u16string readTextZ(ByteView bytes, uint64_t offset, uint64_t limit, const char* what,
                                uint64_t* end = nullptr) {
    std::u16string text;
    for (uint64_t at = offset;; at += 2) {
        if (at + 2 > limit) throw FormatError(std::string(what) + " has no terminating NUL");
        char16_t unit = readU16(bytes, at, what);
        if (unit == 0) {
            if (end) *end = at + 2;
            return text;
        }
        text.push_back(unit);
    }
}

constexpr uint64_t alignUp4(uint64_t offset) { return (offset + 3) & ~uint64_t{3}; }

}  // namespace image
