#pragma once
// Reads a VS_VERSIONINFO blob, the data of an RT_VERSION resource, keeping
// every raw length field so that tests can check each one.
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace image {

// The header of one block: wLength, wValueLength, wType and the key.
struct VersionBlockHeader {
    uint64_t offset = 0;       // from the start of the blob
    uint16_t length = 0;       // wLength
    uint16_t valueLength = 0;  // wValueLength, raw
    uint16_t type = 0;         // wType: 1 text, 0 binary
    std::u16string key;
    uint64_t valueOffset = 0;  // behind the key, 32-bit aligned
};

struct FixedFileInfo {
    uint32_t signature, structureVersion;
    uint32_t fileVersionMs, fileVersionLs;
    uint32_t productVersionMs, productVersionLs;
    uint32_t flagsMask, flags;
    uint32_t os, type, subtype;
    uint32_t dateMs, dateLs;
};

// A String block: its value is read up to its NUL, whatever wValueLength says.
struct VersionString {
    VersionBlockHeader header;
    std::u16string value;
};

struct VersionStringTable {
    VersionBlockHeader header;  // its key is language and code page, e.g. "000004b0"
    std::vector<VersionString> strings;
};

struct VersionVar {
    VersionBlockHeader header;
    std::vector<uint16_t> words;  // wValueLength bytes as 16-bit words
};

struct VersionInfo {
    VersionBlockHeader root;
    FixedFileInfo fixed{};
    std::vector<VersionBlockHeader> children;  // StringFileInfo, VarFileInfo, in order
    std::vector<VersionStringTable> stringTables;
    std::vector<VersionVar> vars;
};

// Throws FormatError when a block overruns its parent, a key or value lacks its
// NUL, or anything but alignment padding stands between blocks.
VersionInfo readVersionInfo(ByteView blob);

}  // namespace image
