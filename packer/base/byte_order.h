#pragma once
// Little-endian integers in byte strings, the byte order of the archive, the
// block trailer and PE images.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline void appendLittleEndian(std::string& out, uint64_t value, size_t byteCount) {
    for (size_t i = 0; i < byteCount; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The caller makes sure that `bytes` holds byteCount bytes at `offset`.
inline uint64_t readLittleEndian(std::span<const unsigned char> bytes, size_t offset, size_t byteCount) {
    uint64_t value = 0;
    for (size_t i = 0; i < byteCount; ++i) value |= uint64_t{bytes[offset + i]} << (8 * i);
    return value;
}
