#pragma once
// The type or name of a resource, as both .res files and images store it.
#include <cstdint>
#include <string>

namespace image {

// A number, or a string when `name` is not empty.
struct ResourceId {
    uint32_t number = 0;
    std::u16string name = {};

    bool operator==(const ResourceId&) const = default;
};

}  // namespace image
