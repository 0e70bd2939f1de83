#pragma once
// Reads a 32-bit .res file, the input that windres turns into a resource
// object: a list of RESOURCEHEADER entries, each followed by its data.
#include <cstdint>
#include <vector>

#include "bytes.h"
#include "resource_id.h"

namespace image {

struct ResFileEntry {
    uint64_t offset = 0;  // of the header, in the file
    uint32_t headerSize = 0;
    ResourceId type;
    ResourceId id;
    uint32_t dataVersion = 0;
    uint16_t memoryFlags = 0;
    uint16_t language = 0;
    uint32_t version = 0;
    uint32_t characteristics = 0;
    std::vector<unsigned char> data;  // DataSize bytes
};

// Every entry in file order, the leading empty entry included. Throws
// FormatError when an entry overruns the file or a header contradicts its size.
std::vector<ResFileEntry> readResFile(ByteView file);

}  // namespace image
