#pragma once
// The CheckSum field of a PE image: the one's complement sum of the file's
// 16-bit little-endian words, the field itself counted as zero, folded to 16
// bits, plus the file's length. Fed in pieces of any length, in file order.
#include <cstdint>
#include <span>

class PeChecksum {
public:
    void add(std::span<const unsigned char> bytes);
    // Adds what `later` summed, which followed the bytes added so far; they
    // must be of even length.
    void append(const PeChecksum& later);
    // The field's value for a file of everything added so far.
    uint32_t value() const;

private:
    uint64_t sum = 0;
    uint64_t length = 0;
};
