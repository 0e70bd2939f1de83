#include "image/build_settings_reader.h"

#include "base/pack_error.h"
#include "image/pe_file.h"

namespace {

namespace layout = build_settings_layout;

std::u16string readText(const PeFile& pe, uint64_t address) {
    if (address < pe.imageBase) throw PackError("a text of the build settings lies outside the image");
    const auto [offset, available] = pe.locate(address - pe.imageBase);
    std::u16string text;
    for (uint64_t at = offset;; at += 2) {
        if (at + 2 > offset + available) throw PackError("a text of the build settings does not end in its section");
        const auto unit = static_cast<char16_t>(pe.u16(at));
        if (unit == u'\0') return text;
        text += unit;
    }
}

}  // namespace

std::optional<FoundBuildSettings> findBuildSettings(std::span<const unsigned char> file, size_t blockOffset) {
    std::optional<PeFile> pe;
    try {
        pe.emplace(file);
    } catch (const PackError&) {
        return std::nullopt;  // a block file, or something else that is no image
    }
    const auto blockAddress = pe->addressOf(blockOffset);
    if (!blockAddress) return std::nullopt;
    for (uint64_t at = layout::payloadBlock; at + layout::size - layout::payloadBlock <= blockOffset;
         at += layout::alignment) {
        if (pe->u64(at) != pe->imageBase + *blockAddress) continue;
        const uint64_t record = at - layout::payloadBlock;
        const auto recordAddress = pe->addressOf(record);
        if (!recordAddress) continue;
        FoundBuildSettings found;
        for (size_t field = 0; field < layout::textFieldCount; ++field) {
            found.texts[field] = readText(*pe, pe->u64(record + layout::directorySpec + field * layout::pointerSize));
        }
        found.payloadSize = pe->u64(record + layout::payloadSize);
        found.payloadHash = pe->u64(record + layout::payloadHash);
        found.unpackMode = pe->u64(record + layout::unpackMode);
        found.recordAddress = *recordAddress;
        return found;
    }
    return std::nullopt;
}
