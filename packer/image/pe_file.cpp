#include "image/pe_file.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/pack_error.h"
#include "image/pe_layout.h"

namespace {

// Where a PE32 optional header differs from the PE32+ one the launcher uses.
constexpr uint32_t pe32ImageBaseField = 28;
constexpr uint32_t pe32DirectoriesStart = 96;
constexpr uint32_t pe32OptionalHeaderMagic = 0x10B;

[[noreturn]] void malformed() { throw PackError("the file is no well-formed PE image"); }

}  // namespace

PeFile::PeFile(std::span<const unsigned char> bytes) : bytes(bytes) {
    if (u16(0) != pe::dosSignature) malformed();
    const uint32_t header = u32(pe::dosPeHeaderOffsetField);
    if (u32(header) != pe::peSignature) malformed();
    machine = static_cast<uint16_t>(u16(header + pe::machineField));
    characteristics = static_cast<uint16_t>(u16(header + pe::characteristicsField));
    const uint32_t sectionCount = u16(header + pe::sectionCountField);
    const uint32_t optionalHeaderSize = u16(header + pe::optionalHeaderSizeField);
    const uint64_t optionalHeader = header + pe::optionalHeaderStart;
    const uint32_t magic = u16(optionalHeader);
    if (magic != pe::optionalHeaderMagicPe32Plus && magic != pe32OptionalHeaderMagic) malformed();
    pe32Plus = magic == pe::optionalHeaderMagicPe32Plus;
    imageBase = pe32Plus ? u64(optionalHeader + pe::imageBaseField) : u32(optionalHeader + pe32ImageBaseField);
    subsystem = static_cast<uint16_t>(u16(optionalHeader + pe::subsystemField));
    directories = optionalHeader + (pe32Plus ? pe::directoriesStart : pe32DirectoriesStart);
    // Only the entries that both the count and the header's size cover.
    const uint64_t headerEnd = optionalHeader + optionalHeaderSize;
    const uint64_t room = headerEnd > directories ? (headerEnd - directories) / pe::directoryEntrySize : 0;
    directoryEntries = static_cast<uint32_t>(std::min<uint64_t>(u32(directories - 4), room));
    resourceRva = directory(pe::resourceTable).first;
    const uint64_t sectionTable = optionalHeader + optionalHeaderSize;
    for (uint32_t index = 0; index < sectionCount; ++index) {
        const uint64_t entry = sectionTable + uint64_t{pe::sectionHeaderSize} * index;
        sections.push_back({u32(entry + pe::sectionVirtualAddressField), u32(entry + pe::sectionVirtualSizeField),
                            u32(entry + pe::sectionRawSizeField), u32(entry + pe::sectionRawOffsetField)});
    }
}

std::pair<uint32_t, uint32_t> PeFile::directory(uint32_t index) const {
    if (index >= directoryEntries) return {0, 0};
    const uint64_t entry = directories + uint64_t{pe::directoryEntrySize} * index;
    return {u32(entry), u32(entry + 4)};
}

uint64_t PeFile::read(uint64_t offset, size_t byteCount) const {
    if (offset > bytes.size() || bytes.size() - offset < byteCount) malformed();
    return readLittleEndian(bytes, offset, byteCount);
}

std::optional<std::pair<uint64_t, uint64_t>> PeFile::find(uint64_t rva) const {
    for (const Section& section : sections) {
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize &&
            uint64_t{section.rawOffset} + section.rawSize <= bytes.size()) {
            const uint64_t inSection = rva - section.virtualAddress;
            return std::pair<uint64_t, uint64_t>{section.rawOffset + inSection, section.rawSize - inSection};
        }
    }
    return std::nullopt;
}

std::pair<uint64_t, uint64_t> PeFile::locate(uint64_t rva) const {
    if (auto located = find(rva)) return *located;
    malformed();
}

std::vector<std::pair<uint64_t, uint64_t>> PeFile::sectionData() const {
    std::vector<std::pair<uint64_t, uint64_t>> data;
    for (const Section& section : sections) {
        if (uint64_t{section.rawOffset} + section.rawSize <= bytes.size()) data.emplace_back(section.rawOffset, section.rawSize);
    }
    return data;
}

std::optional<uint64_t> PeFile::addressOf(uint64_t fileOffset) const {
    for (const Section& section : sections) {
        if (fileOffset >= section.rawOffset && fileOffset - section.rawOffset < section.rawSize) {
            return section.virtualAddress + (fileOffset - section.rawOffset);
        }
    }
    return std::nullopt;
}
