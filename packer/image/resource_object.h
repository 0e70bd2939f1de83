#pragma once
// Writes resources as an x86-64 COFF object whose .rsrc section holds the
// resource tree, ready for the linker. Unlike windres, which decodes and
// re-encodes the resources it converts, this keeps every byte as given.
#include <cstdint>
#include <string>
#include <vector>

struct ObjectResource {
    uint16_t type;
    uint16_t id;
    uint16_t language;
    std::string bytes;
};

// Each type, id and language pair at most once.
std::string resourceObject(const std::vector<ObjectResource>& resources);
