#pragma once
// The assembly source that places the build settings and the payload block
// in a packed executable's read-only data.
#include <cstdint>
#include <string>
#include <string_view>

// The texts of struct BuildSettings (build/build_settings.h).
struct BuildSettingsText {
    std::u16string directorySpec;
    std::u16string companyName;
    std::u16string version;
    std::u16string fileVersion;
    std::u16string productVersion;
};

// The block is included from this file in the assembler's working folder, so
// no path needs quoting inside the source.
inline constexpr std::string_view settingsBlockFileName = "block.bin";

// Defines the global `buildSettings` in section .rdata, laid out as struct
// BuildSettings for x86-64: five pointers to zero-terminated UTF-16 texts,
// a pointer to the block's first byte, the 64-bit payloadSize and payloadHash.
std::string buildSettingsAssembly(const BuildSettingsText& text, uint64_t payloadSize, uint64_t payloadHash);
