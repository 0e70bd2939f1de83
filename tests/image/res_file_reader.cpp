#include "res_file_reader.h"

namespace image {

namespace {

// 0xFFFF and a number, or a UTF-16 name with its NUL.
ResourceId readId(ByteView file, uint64_t& at, uint64_t limit) {
    if (readU16(file, at, "resource id") == 0xFFFF) {
        ResourceId id{readU16(file, at + 2, "resource id"), {}};
        at += 4;
        return id;
    }
    ResourceId id;
    id.name = readTextZ(file, at, limit, "resource name", &at);
    return id;
}

}  // namespace

std::vector<ResFileEntry> readResFile(ByteView file) {
    std::vector<ResFileEntry> entries;
    for (uint64_t at = 0; at < file.size(); at = alignUp4(at)) {
        ResFileEntry entry;
        entry.offset = at;
        const uint32_t dataSize = readU32(file, at, "resource data size");
        entry.headerSize = readU32(file, at + 4, "resource header size");
        const uint64_t headerEnd = at + entry.headerSize;
        requireRange(file, at, entry.headerSize, "resource header");

        uint64_t field = at + 8;
        entry.type = readId(file, field, headerEnd);
        entry.id = readId(file, field, headerEnd);
        field = alignUp4(field);
        if (field + 16 != headerEnd) throw FormatError("resource header size does not match its fields");
        entry.dataVersion = readU32(file, field, "resource data version");
        entry.memoryFlags = readU16(file, field + 4, "resource memory flags");
        entry.language = readU16(file, field + 6, "resource language");
        entry.version = readU32(file, field + 8, "resource version");
        entry.characteristics = readU32(file, field + 12, "resource characteristics");

        requireRange(file, headerEnd, dataSize, "resource data");
        entry.data.assign(file.begin() + headerEnd, file.begin() + headerEnd + dataSize);
        at = headerEnd + dataSize;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace image
