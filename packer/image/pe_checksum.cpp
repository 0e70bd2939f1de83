#include "image/pe_checksum.h"

#include <cstring>

#include "base/pack_error.h"

// A 32-bit word is worth the sum of its two 16-bit halves in one's complement
// arithmetic (2^16 = 1 modulo 2^16 - 1), so the bulk is summed a 64-bit word
// at a time and folded at the end.
void PeChecksum::add(std::span<const unsigned char> bytes) {
    size_t at = 0;
    if (length % 2 == 1 && !bytes.empty()) {
        sum += uint64_t{bytes[0]} << 8;  // the high byte of the word begun last time
        at = 1;
    }
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        sum += (word & 0xFFFFFFFF) + (word >> 32);
    }
    for (; at + 2 <= bytes.size(); at += 2) sum += bytes[at] | uint64_t{bytes[at + 1]} << 8;
    if (at < bytes.size()) sum += bytes[at];  // the low byte of a word that the next piece ends
    length += bytes.size();
    while (sum >> 32) sum = (sum & 0xFFFFFFFF) + (sum >> 32);
}

uint32_t PeChecksum::value() const {
    uint64_t folded = sum;
    while (folded >> 16) folded = (folded & 0xFFFF) + (folded >> 16);
    return static_cast<uint32_t>(folded + length);
}

void PeChecksum::append(const PeChecksum& later) {
    if (length % 2 != 0) throw PackError("a checksum continued from an odd length");
    sum += later.sum;
    length += later.length;
    while (sum >> 32) sum = (sum & 0xFFFFFFFF) + (sum >> 32);
}
