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

namespace {

// The data of the data entry at `entryOffset` from the resource section's start.
std::optional<std::span<const unsigned char>> entryData(const PeFile& pe, uint32_t entryOffset) {
    const uint64_t dataEntry = pe.locate(pe.resourceRva).first + entryOffset;
    const uint32_t dataSize = pe.u32(dataEntry + 4);
    const auto [offset, available] = pe.locate(pe.u32(dataEntry));
    if (dataSize > available || offset + dataSize > pe.bytes.size()) return std::nullopt;
    return pe.bytes.subspan(offset, dataSize);
}

// The entries of the directory at `directory`: each name-or-id field and offset field.
std::vector<std::pair<uint32_t, uint32_t>> entriesOf(const PeFile& pe, uint32_t directory) {
    const uint64_t base = pe.locate(pe.resourceRva).first + directory;
    const uint32_t count = pe.u16(base + 12) + pe.u16(base + 14);
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (uint32_t i = 0; i < count; ++i) entries.emplace_back(pe.u32(base + 16 + 8ull * i), pe.u32(base + 20 + 8ull * i));
    return entries;
}

}  // namespace

std::vector<PeResource> peResourcesOfType(std::span<const unsigned char> bytes, uint16_t type) {
    std::vector<PeResource> found;
    try {
        const PeFile pe(bytes);
        if (pe.resourceRva == 0) return {};
        const auto typeEntry = findEntry(pe, 0, type);
        if (!typeEntry || !(*typeEntry & subdirectoryFlag)) return {};
        const auto ids = entriesOf(pe, *typeEntry & ~subdirectoryFlag);
        for (uint32_t position = 0; position < ids.size(); ++position) {
            const auto [name, idEntry] = ids[position];
            if (!(idEntry & subdirectoryFlag)) continue;
            const bool named = (name & subdirectoryFlag) != 0;
            for (const auto& [language, languageEntry] : entriesOf(pe, idEntry & ~subdirectoryFlag)) {
                if (languageEntry & subdirectoryFlag) continue;
                const auto data = entryData(pe, languageEntry);
                if (!data) return {};
                found.push_back({type, named, static_cast<uint16_t>(named ? 0 : name), static_cast<uint16_t>(language),
                                 position, *data});
            }
        }
    } catch (const PackError&) {
        return {};
    }
    return found;
}
