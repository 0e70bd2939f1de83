#pragma once
// Finds a resource in a PE image file, for showing what a built executable
// carries.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr uint16_t resourceTypeIcon = 3;
inline constexpr uint16_t resourceTypeGroupIcon = 14;
inline constexpr uint16_t resourceTypeVersion = 16;
inline constexpr uint16_t resourceTypeManifest = 24;

// The data of the resource with numeric type and id, in its first language;
// nullopt when `image` is no PE image, is malformed, or has no such resource.
std::optional<std::span<const unsigned char>> findPeResource(std::span<const unsigned char> image, uint16_t type,
                                                             uint16_t id);

// One resource of a numeric type, in the order of the image's directory
// (named ids before numeric ones, as the loader sorts them).
struct PeResource {
    uint16_t type;
    bool named;    // an id given by name; `id` is then 0
    uint16_t id;
    uint16_t language;
    uint32_t position;  // of its id among the type's ids: languages of one id share it
    std::span<const unsigned char> bytes;
};

// Every resource of numeric type `type`; empty when `image` has none or is
// malformed.
std::vector<PeResource> peResourcesOfType(std::span<const unsigned char> image, uint16_t type);
