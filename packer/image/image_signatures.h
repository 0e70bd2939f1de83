#pragma once
// How the packer tells the picture files it takes apart (icons' images and
// the splash): a PNG by its signature, a DIB by the size of its header.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

inline constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);

// BITMAPINFOHEADER and its two later forms.
inline constexpr uint32_t bitmapHeaderSizes[] = {40, 108, 124};

inline bool isPng(std::span<const unsigned char> data) {
    return data.size() >= pngSignature.size() &&
           std::equal(pngSignature.begin(), pngSignature.end(), data.begin(),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

inline bool isBitmapHeaderSize(uint64_t size) {
    return std::ranges::find(bitmapHeaderSizes, size) != std::end(bitmapHeaderSizes);
}
