#include "pe_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace image {

namespace {

constexpr uint16_t pe32PlusMagic = 0x20B;
constexpr uint32_t coffSymbolSize = 18;
constexpr uint32_t highBit = 0x80000000;

std::string readAsciiZ(ByteView file, uint64_t offset, uint64_t limit, const char* what) {
    std::string text;
    for (uint64_t at = offset;; ++at) {
        if (at >= limit || at >= file.size()) throw FormatError(std::string(what) + " has no terminating NUL");
        if (file[at] == 0) return text;
        text.push_back(static_cast<char>(file[at]));
    }
}

// The file offset of `size` bytes at `rva`; they must all be stored in the file.
uint64_t fileOffsetOf(const std::vector<Section>& sections, uint32_t rva, uint32_t size, const char* what) {
    for (const Section& section : sections) {
        const uint32_t extent = std::max(section.virtualSize, section.rawSize);
        if (rva < section.virtualAddress || rva - section.virtualAddress >= extent) continue;
        const uint64_t inside = rva - section.virtualAddress;
        if (inside + size > section.rawSize) throw FormatError(std::string(what) + " is not stored in the file");
        return section.rawOffset + inside;
    }
    throw FormatError(std::string(what) + " lies in no section");
}

// Long section names of object-style images are "/N": offset N in the COFF
// string table, which follows the symbol table.
std::string sectionName(ByteView file, const unsigned char* raw, const PeImage& image) {
    std::string name(reinterpret_cast<const char*>(raw), 8);
    name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
    if (name.size() < 2 || name[0] != '/' || image.symbolTableOffset == 0) return name;
    if (!std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) return name;
    const uint64_t strings = uint64_t{image.symbolTableOffset} + uint64_t{image.symbolCount} * coffSymbolSize;
    return readAsciiZ(file, strings + std::stoul(name.substr(1)), file.size(), "long section name");
}

std::vector<std::string> readImports(ByteView file, const PeImage& image) {
    std::vector<std::string> dlls;
    if (!image.has(Directory::imports)) return dlls;
    const DataDirectory& directory = image.directories[static_cast<size_t>(Directory::imports)];
    for (uint32_t at = directory.address;; at += 20) {
        const uint64_t descriptor = fileOffsetOf(image.sections, at, 20, "import descriptor");
        const uint32_t nameRva = readU32(file, descriptor + 12, "import descriptor");
        const uint32_t firstThunk = readU32(file, descriptor + 16, "import descriptor");
        if (nameRva == 0 && firstThunk == 0) return dlls;
        dlls.push_back(readAsciiZ(file, fileOffsetOf(image.sections, nameRva, 1, "import name"), file.size(),
                                  "import name"));
    }
}

// The DIR64 entries (type 10) of the base relocation blocks.
std::vector<uint32_t> readRelocations(ByteView file, const PeImage& image) {
    std::vector<uint32_t> addresses;
    if (!image.has(Directory::baseRelocations)) return addresses;
    const DataDirectory& directory = image.directories[static_cast<size_t>(Directory::baseRelocations)];
    const uint64_t start = fileOffsetOf(image.sections, directory.address, directory.size, "base relocations");
    for (uint64_t at = 0; at < directory.size;) {
        const uint32_t page = readU32(file, start + at, "relocation block");
        const uint32_t size = readU32(file, start + at + 4, "relocation block");
        if (size < 8 || at + size > directory.size) throw FormatError("relocation block overruns its directory");
        for (uint32_t entry = 8; entry + 2 <= size; entry += 2) {
            const uint16_t value = readU16(file, start + at + entry, "relocation entry");
            if (value >> 12 == 10) addresses.push_back(page + (value & 0xFFF));
        }
        at += size;
    }
    return addresses;
}

// The three levels of the resource tree: type, id, language. Offsets inside
// the tree are relative to its start.
class ResourceTreeReader {
public:
    ResourceTreeReader(ByteView file, const PeImage& image)
        : file_(file), image_(image),
          directory_(image.directories[static_cast<size_t>(Directory::resources)]),
          tree_(fileOffsetOf(image.sections, directory_.address, directory_.size, "resource tree")) {}

    std::vector<Resource> read() {
        std::vector<Resource> resources;
        Resource path;
        readLevel(0, 0, path, resources);
        return resources;
    }

private:
    void readLevel(uint32_t offset, int level, Resource& path, std::vector<Resource>& out) {
        requireInside(offset, 16, "resource directory");
        const uint32_t count = uint32_t{readU16(file_, tree_ + offset + 12, "resource directory")} +
                               readU16(file_, tree_ + offset + 14, "resource directory");
        requireInside(offset + 16, count * 8, "resource directory entries");
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t entry = tree_ + offset + 16 + i * 8;
            const uint32_t name = readU32(file_, entry, "resource entry");
            const uint32_t target = readU32(file_, entry + 4, "resource entry");
            const bool isDirectory = (target & highBit) != 0;
            if (isDirectory != (level < 2)) throw FormatError("resource tree is not three levels deep");

            if (level == 2) {
                path.language = name;
                out.push_back(readData(target, path));
                continue;
            }
            ResourceId id = (name & highBit) ? ResourceId{0, readName(name & ~highBit)} : ResourceId{name, {}};
            (level == 0 ? path.type : path.id) = std::move(id);
            readLevel(target & ~highBit, level + 1, path, out);
        }
    }

    std::u16string readName(uint32_t offset) {
        requireInside(offset, 2, "resource name");
        const uint16_t length = readU16(file_, tree_ + offset, "resource name");
        requireInside(offset + 2, uint32_t{length} * 2, "resource name");
        std::u16string name;
        for (uint32_t i = 0; i < length; ++i) name.push_back(readU16(file_, tree_ + offset + 2 + i * 2, "resource name"));
        return name;
    }

    Resource readData(uint32_t offset, const Resource& path) {
        requireInside(offset, 16, "resource data entry");
        const uint32_t rva = readU32(file_, tree_ + offset, "resource data entry");
        const uint32_t size = readU32(file_, tree_ + offset + 4, "resource data entry");
        Resource resource{path.type, path.id, path.language, readU32(file_, tree_ + offset + 8, "resource data entry"), {}};
        const uint64_t at = fileOffsetOf(image_.sections, rva, size, "resource data");
        requireRange(file_, at, size, "resource data");
        resource.bytes.assign(file_.begin() + at, file_.begin() + at + size);
        return resource;
    }

    void requireInside(uint64_t offset, uint64_t size, const char* what) const {
        if (offset + size > directory_.size) throw FormatError(std::string(what) + " lies outside the resource tree");
    }

    ByteView file_;
    const PeImage& image_;
    DataDirectory directory_;
    uint64_t tree_;
};

}  // namespace

PeImage readPeImage(ByteView file) {
    PeImage image;
    if (readU16(file, 0, "DOS header") != 0x5A4D) throw FormatError("no MZ signature");
    const uint32_t peHeader = readU32(file, 0x3C, "DOS header");
    if (readU32(file, peHeader, "PE signature") != 0x00004550) throw FormatError("no PE signature");

    const uint64_t coff = uint64_t{peHeader} + 4;
    image.machine = readU16(file, coff, "COFF header");
    const uint16_t sectionCount = readU16(file, coff + 2, "COFF header");
    image.symbolTableOffset = readU32(file, coff + 8, "COFF header");
    image.symbolCount = readU32(file, coff + 12, "COFF header");
    const uint16_t optionalSize = readU16(file, coff + 16, "COFF header");
    image.fileCharacteristics = readU16(file, coff + 18, "COFF header");

    const uint64_t optional = coff + 20;
    requireRange(file, optional, optionalSize, "optional header");
    image.optionalHeaderMagic = readU16(file, optional, "optional header");
    if (image.optionalHeaderMagic != pe32PlusMagic || optionalSize < 112) throw FormatError("not a PE32+ image");
    image.entryPoint = readU32(file, optional + 16, "optional header");
    image.imageBase = readU64(file, optional + 24, "optional header");
    image.subsystemVersionMajor = readU16(file, optional + 48, "optional header");
    image.subsystemVersionMinor = readU16(file, optional + 50, "optional header");
    const uint32_t headersSize = readU32(file, optional + 60, "optional header");
    image.subsystem = readU16(file, optional + 68, "optional header");
    image.dllCharacteristics = readU16(file, optional + 70, "optional header");
    image.stackReserve = readU64(file, optional + 72, "optional header");
    image.stackCommit = readU64(file, optional + 80, "optional header");
    image.heapReserve = readU64(file, optional + 88, "optional header");
    image.heapCommit = readU64(file, optional + 96, "optional header");
    image.sectionAlignment = readU32(file, optional + 32, "optional header");
    image.fileAlignment = readU32(file, optional + 36, "optional header");
    image.imageSize = readU32(file, optional + 56, "optional header");
    image.headersSize = headersSize;
    image.checksum = readU32(file, optional + 64, "optional header");
    const uint32_t directoryCount = readU32(file, optional + 108, "optional header");
    if (directoryCount > 16 || 112 + uint64_t{directoryCount} * 8 > optionalSize)
        throw FormatError("data directories overrun the optional header");
    for (uint32_t i = 0; i < directoryCount; ++i) {
        const uint64_t entry = optional + 112 + i * 8;
        image.directories.push_back({readU32(file, entry, "data directory"), readU32(file, entry + 4, "data directory")});
    }

    const uint64_t table = optional + optionalSize;
    requireRange(file, table, uint64_t{sectionCount} * 40, "section table");
    uint64_t dataEnd = headersSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t header = table + i * 40;
        Section section;
        section.name = sectionName(file, &file[header], image);
        section.virtualSize = readU32(file, header + 8, "section header");
        section.virtualAddress = readU32(file, header + 12, "section header");
        section.rawSize = readU32(file, header + 16, "section header");
        section.rawOffset = readU32(file, header + 20, "section header");
        section.characteristics = readU32(file, header + 36, "section header");
        if (section.rawSize != 0) {
            requireRange(file, section.rawOffset, section.rawSize, "section data");
            dataEnd = std::max<uint64_t>(dataEnd, uint64_t{section.rawOffset} + section.rawSize);
        }
        image.sections.push_back(std::move(section));
    }
    image.overlaySize = file.size() > dataEnd ? file.size() - dataEnd : 0;

    image.importedDlls = readImports(file, image);
    image.relocatedAddresses = readRelocations(file, image);
    if (image.has(Directory::resources)) image.resources = ResourceTreeReader(file, image).read();
    return image;
}

uint32_t computePeChecksum(ByteView file) {
    const uint64_t field = uint64_t{readU32(file, 0x3C, "DOS header")} + 24 + 64;
    uint32_t sum = 0;
    for (uint64_t at = 0; at < file.size(); at += 2) {
        if (at == field || at == field + 2) continue;
        const uint32_t word = file[at] | (at + 1 < file.size() ? uint32_t{file[at + 1]} << 8 : 0);
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<uint32_t>(file.size());
}

std::vector<unsigned char> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace image
