#include "block/payload_locator.h"

#include <algorithm>
#include <array>
#include <functional>

std::optional<size_t> findPayloadBlock(std::span<const unsigned char> file) {
    static constexpr std::array<unsigned char, 7> signature = {'V', 'X', 'J', 0x28, 0xB5, 0x2F, 0xFD};
    const auto found = std::search(file.begin(), file.end(),
                                   std::boyer_moore_horspool_searcher(signature.begin(), signature.end()));
    if (found == file.end()) return std::nullopt;
    return static_cast<size_t>(found - file.begin());
}
