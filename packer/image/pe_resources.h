#pragma once
// Finds a resource in a PE image file, for showing what a built executable
// carries.
#include <cstdint>
#include <optional>
#include <span>

inline constexpr uint16_t resourceTypeGroupIcon = 14;
inline constexpr uint16_t resourceTypeVersion = 16;
inline constexpr uint16_t resourceTypeManifest = 24;

// The data of the resource with numeric type and id, in its first language;
// nullopt when `image` is no PE image, is malformed, or has no such resource.
std::optional<std::span<const unsigned char>> findPeResource(std::span<const unsigned char> image, uint16_t type,
                                                             uint16_t id);
