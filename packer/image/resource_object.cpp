#include "image/resource_object.h"

#include <map>

#include "base/byte_order.h"
#include "base/pack_error.h"

namespace {

constexpr uint32_t subdirectoryFlag = 0x80000000;
constexpr uint16_t machineAmd64 = 0x8664;
constexpr uint16_t relocationAddr32Nb = 3;  // an RVA: the linker adds the section's address
constexpr uint8_t storageClassStatic = 3;
// Initialised data, 4-byte aligned, readable and writable: as resource
// compilers mark it, so the linker merges it with any other .rsrc input.
constexpr uint32_t rsrcCharacteristics = 0xC0300040;
constexpr uint32_t coffHeaderSize = 20;
constexpr uint32_t sectionHeaderSize = 40;

using Languages = std::map<uint16_t, const std::string*>;
using Ids = std::map<uint16_t, Languages>;
using Types = std::map<uint16_t, Ids>;

uint32_t directorySize(size_t entryCount) { return static_cast<uint32_t>(16 + 8 * entryCount); }

void putU16(std::string& out, uint64_t value) { appendLittleEndian(out, value, 2); }
void putU32(std::string& out, uint64_t value) { appendLittleEndian(out, value, 4); }

// A directory table of numbered entries only.
void putDirectoryHeader(std::string& out, size_t entryCount) {
    putU32(out, 0);  // characteristics
    putU32(out, 0);  // time stamp
    putU32(out, 0);  // version
    putU16(out, 0);  // named entries
    putU16(out, entryCount);
}

void putEntry(std::string& out, uint16_t id, uint32_t target) {
    putU32(out, id);
    putU32(out, target);
}

void alignTo(std::string& out, size_t alignment) {
    while (out.size() % alignment != 0) out += '\0';
}

// The section: all directory tables level by level (sorted, as the loader
// searches them), then the data entries, then the data. Returns the offsets
// of the data entries' address fields, which need relocations.
std::vector<uint32_t> writeTree(std::string& out, const Types& types) {
    uint32_t nextTable = directorySize(types.size());
    putDirectoryHeader(out, types.size());
    for (const auto& [type, ids] : types) {
        putEntry(out, type, subdirectoryFlag | nextTable);
        nextTable += directorySize(ids.size());
    }
    for (const auto& [type, ids] : types) {
        putDirectoryHeader(out, ids.size());
        for (const auto& [id, languages] : ids) {
            putEntry(out, id, subdirectoryFlag | nextTable);
            nextTable += directorySize(languages.size());
        }
    }
    uint32_t nextDataEntry = nextTable;
    std::vector<const std::string*> data;
    for (const auto& [type, ids] : types) {
        for (const auto& [id, languages] : ids) {
            putDirectoryHeader(out, languages.size());
            for (const auto& [language, bytes] : languages) {
                putEntry(out, language, nextDataEntry);
                nextDataEntry += 16;
                data.push_back(bytes);
            }
        }
    }

    std::vector<uint32_t> relocations;
    uint64_t nextData = nextDataEntry;
    for (const std::string* bytes : data) {
        nextData = (nextData + 7) & ~uint64_t{7};
        relocations.push_back(static_cast<uint32_t>(out.size()));
        putU32(out, nextData);
        putU32(out, bytes->size());
        putU32(out, 0);  // code page
        putU32(out, 0);  // reserved
        nextData += bytes->size();
    }
    for (const std::string* bytes : data) {
        alignTo(out, 8);
        out += *bytes;
    }
    return relocations;
}

}  // namespace

std::string resourceObject(const std::vector<ObjectResource>& resources) {
    Types types;
    for (const ObjectResource& resource : resources) {
        if (!types[resource.type][resource.id].emplace(resource.language, &resource.bytes).second)
            throw PackError("two resources share type " + std::to_string(resource.type) + " and id " +
                            std::to_string(resource.id) + " in one language");
    }
    std::string section;
    const std::vector<uint32_t> relocations = writeTree(section, types);
    if (section.size() > 0x7FFFFFFF || relocations.size() > 0xFFFF) throw PackError("the resources are too large");

    const uint64_t sectionData = coffHeaderSize + sectionHeaderSize;
    const uint64_t relocationTable = sectionData + section.size();
    const uint64_t symbolTable = relocationTable + 10 * relocations.size();

    std::string object;
    putU16(object, machineAmd64);
    putU16(object, 1);  // sections
    putU32(object, 0);  // time stamp
    putU32(object, symbolTable);
    putU32(object, 1);  // symbols
    putU16(object, 0);  // optional header size
    putU16(object, 0);  // characteristics

    object += std::string_view(".rsrc\0\0\0", 8);
    putU32(object, 0);  // virtual size
    putU32(object, 0);  // virtual address
    putU32(object, section.size());
    putU32(object, sectionData);
    putU32(object, relocationTable);
    putU32(object, 0);  // line numbers
    putU16(object, relocations.size());
    putU16(object, 0);  // line number count
    putU32(object, rsrcCharacteristics);

    object += section;
    for (uint32_t offset : relocations) {
        putU32(object, offset);
        putU32(object, 0);  // symbol 0: the section itself
        putU16(object, relocationAddr32Nb);
    }

    object += std::string_view(".rsrc\0\0\0", 8);
    putU32(object, 0);  // value
    putU16(object, 1);  // section number
    putU16(object, 0);  // type
    object += static_cast<char>(storageClassStatic);
    object += '\0';     // auxiliary records
    putU32(object, 4);  // an empty string table: just its size
    return object;
}
