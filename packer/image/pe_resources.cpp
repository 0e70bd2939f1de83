#include "image/pe_resources.h"

#include <utility>
#include <vector>

#include "base/byte_order.h"

namespace {

struct Malformed {};

// Bounds-checked little-endian reads; a read outside the image is Malformed.
struct ImageBytes {
    std::span<const unsigned char> bytes;

    uint64_t read(uint64_t offset, size_t byteCount) const {
        if (offset > bytes.size() || bytes.size() - offset < byteCount) throw Malformed{};
        return readLittleEndian(bytes, offset, byteCount);
    }
    uint32_t u16(uint64_t offset) const { return static_cast<uint32_t>(read(offset, 2)); }
    uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(read(offset, 4)); }
};

constexpr uint32_t resourceDirectoryIndex = 2;
constexpr uint32_t subdirectoryFlag = 0x80000000;

struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
};

class PeImage {
public:
    explicit PeImage(std::span<const unsigned char> bytes) : image{bytes} {
        if (image.u16(0) != 0x5A4D) throw Malformed{};  // "MZ"
        const uint32_t header = image.u32(0x3C);
        if (image.u32(header) != 0x00004550) throw Malformed{};  // "PE\0\0"
        const uint32_t sectionCount = image.u16(header + 6);
        const uint32_t optionalHeaderSize = image.u16(header + 20);
        const uint64_t optionalHeader = header + 24;
        const uint32_t magic = image.u16(optionalHeader);
        const uint64_t directories = optionalHeader + (magic == 0x20B ? 112 : 96);
        const uint32_t directoryCount = image.u32(directories - 4);
        if (directoryCount > resourceDirectoryIndex) {
            resourceRva = image.u32(directories + 8 * resourceDirectoryIndex);
        }
        const uint64_t sectionTable = optionalHeader + optionalHeaderSize;
        for (uint32_t i = 0; i < sectionCount; ++i) {
            const uint64_t entry = sectionTable + 40ull * i;
            sections.push_back({image.u32(entry + 12), image.u32(entry + 8), image.u32(entry + 16), image.u32(entry + 20)});
        }
    }

    // The file offset of an address in the image, and how many bytes of the
    // file the section holds from there.
    std::pair<uint64_t, uint64_t> locate(uint64_t rva) const {
        for (const auto& section : sections) {
            if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize) {
                const uint64_t inSection = rva - section.virtualAddress;
                return {section.rawOffset + inSection, section.rawSize - inSection};
            }
        }
        throw Malformed{};
    }

    // The entry for `id` in the resource directory at `directory` (an offset
    // from the resource section's start): its offset field.
    std::optional<uint32_t> findEntry(uint32_t directory, std::optional<uint16_t> id) const {
        const uint64_t base = locate(resourceRva).first + directory;
        const uint32_t namedCount = image.u16(base + 12);
        const uint32_t idCount = image.u16(base + 14);
        for (uint32_t i = 0; i < idCount; ++i) {
            const uint64_t entry = base + 16 + 8ull * (namedCount + i);
            if (!id || image.u32(entry) == *id) return image.u32(entry + 4);
        }
        return std::nullopt;
    }

    ImageBytes image;
    uint32_t resourceRva = 0;
    std::vector<Section> sections;
};

}  // namespace

std::optional<std::span<const unsigned char>> findPeResource(std::span<const unsigned char> bytes, uint16_t type,
                                                             uint16_t id) {
    try {
        const PeImage pe(bytes);
        if (pe.resourceRva == 0) return std::nullopt;
        const auto typeEntry = pe.findEntry(0, type);
        if (!typeEntry || !(*typeEntry & subdirectoryFlag)) return std::nullopt;
        const auto idEntry = pe.findEntry(*typeEntry & ~subdirectoryFlag, id);
        if (!idEntry || !(*idEntry & subdirectoryFlag)) return std::nullopt;
        const auto languageEntry = pe.findEntry(*idEntry & ~subdirectoryFlag, std::nullopt);
        if (!languageEntry || (*languageEntry & subdirectoryFlag)) return std::nullopt;
        const uint64_t dataEntry = pe.locate(pe.resourceRva).first + *languageEntry;
        const uint32_t dataSize = pe.image.u32(dataEntry + 4);
        const auto [offset, available] = pe.locate(pe.image.u32(dataEntry));
        if (dataSize > available || offset + dataSize > bytes.size()) return std::nullopt;
        return bytes.subspan(offset, dataSize);
    } catch (const Malformed&) {
        return std::nullopt;
    }
}
