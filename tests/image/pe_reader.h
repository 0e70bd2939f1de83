#pragma once
// Reads what the tests check in a built 64-bit Windows image (PE32+): its
// headers, sections, imports, directories, resources and any data appended
// behind the last section. Portable: it needs no Windows headers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "resource_id.h"

namespace image {

struct Section {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
};

struct DataDirectory {
    uint32_t address = 0;  // an RVA; for the certificate table a file offset
    uint32_t size = 0;

    bool present() const { return address != 0 && size != 0; }
};

enum class Directory { exports = 0, imports = 1, resources = 2, certificates = 4, baseRelocations = 5, debug = 6 };

struct Resource {
    ResourceId type;
    ResourceId id;
    uint32_t language = 0;
    uint32_t codePage = 0;
    std::vector<unsigned char> bytes;
};

struct PeImage {
    uint16_t machine = 0;
    uint16_t fileCharacteristics = 0;
    uint32_t symbolTableOffset = 0;
    uint32_t symbolCount = 0;
    uint16_t optionalHeaderMagic = 0;  // always 0x20B: anything else is refused
    uint64_t imageBase = 0;
    uint32_t entryPoint = 0;
    uint16_t subsystem = 0;
    uint16_t subsystemVersionMajor = 0;
    uint16_t subsystemVersionMinor = 0;
    uint16_t dllCharacteristics = 0;
    uint64_t stackReserve = 0, stackCommit = 0;
    uint64_t heapReserve = 0, heapCommit = 0;
    uint32_t sectionAlignment = 0, fileAlignment = 0;
    uint32_t imageSize = 0, headersSize = 0;
    uint32_t checksum = 0;
    std::vector<DataDirectory> directories;  // as many as the header lists
    std::vector<Section> sections;
    std::vector<std::string> importedDlls;  // in the order of the import table
    std::vector<Resource> resources;        // in the order of the resource tree
    uint64_t overlaySize = 0;               // bytes behind the end of the last section's data
    std::vector<uint32_t> relocatedAddresses;  // RVAs of the 64-bit fields the loader relocates

    bool has(Directory which) const {
        auto index = static_cast<size_t>(which);
        return index < directories.size() && directories[index].present();
    }
};

// Throws FormatError for anything but a well-formed PE32+ image.
PeImage readPeImage(ByteView file);

// The value the CheckSum field should hold for `file`: the 16-bit words
// summed with end-around carry, the field itself counted as zero, plus the
// file's length.
uint32_t computePeChecksum(ByteView file);

std::vector<unsigned char> readFileBytes(const std::filesystem::path& path);

}  // namespace image
