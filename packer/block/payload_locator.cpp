#include "block/payload_locator.h"

#include <algorithm>
#include <array>
#include <functional>

#include "format/onefile_format.h"

namespace {

// The magic followed by the first four bytes of what comes behind it.
std::optional<size_t> findSignature(std::span<const unsigned char> file, const unsigned char (&behind)[4]) {
    std::array<unsigned char, payloadMagicSize + 4> signature{};
    std::copy(payloadMagic, payloadMagic + payloadMagicSize, signature.begin());
    std::copy(behind, behind + 4, signature.begin() + payloadMagicSize);
    const auto found = std::search(file.begin(), file.end(),
                                   std::boyer_moore_horspool_searcher(signature.begin(), signature.end()));
    if (found == file.end()) return std::nullopt;
    return static_cast<size_t>(found - file.begin());
}

}  // namespace

std::optional<size_t> findPayloadBlock(std::span<const unsigned char> file) {
    static_assert(zstdFrameMagicSize == 4);
    static constexpr unsigned char headMagic[4] = {
        static_cast<unsigned char>(blockHeadMagic), static_cast<unsigned char>(blockHeadMagic >> 8),
        static_cast<unsigned char>(blockHeadMagic >> 16), static_cast<unsigned char>(blockHeadMagic >> 24)};
    const auto frame = findSignature(file, zstdFrameMagic);
    const auto head = findSignature(file, headMagic);
    if (frame && head) return std::min(*frame, *head);
    return frame ? frame : head;
}
