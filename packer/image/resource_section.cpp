#include "image/resource_section.h"

#include <map>

#include "base/byte_order.h"
#include "base/pack_error.h"

namespace {

constexpr uint32_t subdirectoryFlag = 0x80000000;
constexpr uint32_t dataEntrySize = 16;
constexpr uint64_t dataAlignment = 8;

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

void alignTo(std::string& out, uint64_t alignment) {
    while (out.size() % alignment != 0) out += '\0';
}

}  // namespace

std::string resourceSection(const std::vector<ImageResource>& resources, uint32_t sectionAddress) {
    Types types;
    for (const ImageResource& resource : resources) {
        if (!types[resource.type][resource.id].emplace(resource.language, &resource.bytes).second)
            throw PackError("two resources share type " + std::to_string(resource.type) + " and id " +
                            std::to_string(resource.id) + " in one language");
    }

    // All directory tables level by level, then the data entries, then the data.
    std::string out;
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
                nextDataEntry += dataEntrySize;
                data.push_back(bytes);
            }
        }
    }

    uint64_t nextData = nextDataEntry;
    for (const std::string* bytes : data) {
        nextData = (nextData + dataAlignment - 1) / dataAlignment * dataAlignment;
        if (nextData + bytes->size() > 0x7FFFFFFF) throw PackError("the resources are too large");
        putU32(out, sectionAddress + nextData);
        putU32(out, bytes->size());
        putU32(out, 0);  // code page
        putU32(out, 0);  // reserved
        nextData += bytes->size();
    }
    for (const std::string* bytes : data) {
        alignTo(out, dataAlignment);
        out += *bytes;
    }
    return out;
}
