#pragma once
// Reads a VS_VERSIONINFO resource: the numeric versions of its fixed part and
// the key/value texts of its string tables.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct VersionInfo {
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    std::vector<std::pair<std::u16string, std::u16string>> strings;  // in the resource's order
};

// nullopt when `resource` is not a well-formed version resource.
std::optional<VersionInfo> parseVersionInfo(std::span<const unsigned char> resource);

// "a.b.c.d", as the version resource's fixed part gives the numbers.
std::string versionText(const std::array<uint16_t, 4>& parts);
