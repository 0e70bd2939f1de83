#include "block/archive_format.h"

#include "base/byte_order.h"

std::string archiveRecordHeader(std::u16string_view name, uint64_t size) {
    std::string header;
    header.reserve(2 * (name.size() + 1) + 8);
    for (char16_t unit : name) appendLittleEndian(header, unit, 2);
    appendLittleEndian(header, 0, 2);
    appendLittleEndian(header, size, 8);
    return header;
}

uint64_t archiveRecordLength(std::u16string_view name, uint64_t size) {
    return 2 * (name.size() + 1) + 8 + size;
}
