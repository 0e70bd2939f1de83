#pragma once
// The .rsrc section of an executable: the resource directory tree, sorted by
// type, id and language as the loader searches it, then the data entries
// and the data, every byte of each resource kept as given.
#include <cstdint>
#include <string>
#include <vector>

struct ImageResource {
    uint16_t type;
    uint16_t id;
    uint16_t language;
    std::string bytes;
};

// The section's contents for a section at `sectionAddress` (an RVA): the
// data entries hold the data's RVAs. Each type, id and language pair at most
// once; throws PackError otherwise or when the resources are too large.
std::string resourceSection(const std::vector<ImageResource>& resources, uint32_t sectionAddress);
