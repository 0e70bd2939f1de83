#pragma once
// The archive inside the payload frame: records of a UTF-16LE name with a
// terminating 0 unit, a 64-bit little-endian size and the data, closed by an
// end marker that is a single 0 unit.
#include <cstdint>
#include <string>
#include <string_view>

#include "format/onefile_format.h"

inline constexpr std::string_view archiveEndMarker{"\0\0", archiveEndMarkerSize};

// The bytes in front of a record's data.
std::string archiveRecordHeader(std::u16string_view name, uint64_t size);

// How many archive bytes a record takes, data included.
uint64_t archiveRecordLength(std::u16string_view name, uint64_t size);
