#include "image/pe_resources.h"

#include "base/pack_error.h"
#include "image/pe_file.h"

namespace {

constexpr uint32_t subdirectoryFlag = 0x80000000;

// The entry for `id` in the resource directory at `directory` (an offset
// from the resource section's start): its offset field.
std::optional<uint32_t> findEntry(const PeFile& pe, uint32_t directory, std::optional<uint16_t> id) {
    const uint64_t base = pe.locate(pe.resourceRva).first + directory;
    const uint32_t namedCount = pe.u16(base + 12);
    const uint32_t idCount = pe.u16(base + 14);
    for (uint32_t i = 0; i < idCount; ++i) {
        const uint64_t entry = base + 16 + 8ull * (namedCount + i);
        if (!id || pe.u32(entry) == *id) return pe.u32(entry + 4);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::span<const unsigned char>> findPeResource(std::span<const unsigned char> bytes, uint16_t type,
                                                             uint16_t id) {
    try {
        const PeFile pe(bytes);
        if (pe.resourceRva == 0) return std::nullopt;
        const auto typeEntry = findEntry(pe, 0, type);
        if (!typeEntry || !(*typeEntry & subdirectoryFlag)) return std::nullopt;
        const auto idEntry = findEntry(pe, *typeEntry & ~subdirectoryFlag, id);
        if (!idEntry || !(*idEntry & subdirectoryFlag)) return std::nullopt;
        const auto languageEntry = findEntry(pe, *idEntry & ~subdirectoryFlag, std::nullopt);
        if (!languageEntry || (*languageEntry & subdirectoryFlag)) return std::nullopt;
        const uint64_t dataEntry = pe.locate(pe.resourceRva).first + *languageEntry;
        const uint32_t dataSize = pe.u32(dataEntry + 4);
        const auto [offset, available] = pe.locate(pe.u32(dataEntry));
        if (dataSize > available || offset + dataSize > bytes.size()) return std::nullopt;
        return bytes.subspan(offset, dataSize);
    } catch (const PackError&) {
        return std::nullopt;
    }
}
