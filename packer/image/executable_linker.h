#pragma once
// Links a packed executable: the launcher kit, the build settings with the
// payload block in read-only data, and the manifest and version resources.
#include <filesystem>
#include <string>
#include <vector>

#include "image/settings_assembly.h"

struct LinkTools {
    std::filesystem::path kitDirectory;  // libonefile_launcher.a and libzstd_decoder.a
    std::string cxx;                     // the MinGW-w64 C++ driver
};

// The kit libraries, in link order.
inline constexpr const char* kitLibraries[] = {"onefile_entry", "onefile_launcher", "zstd_decoder"};

// The image settings the launcher relies on: console subsystem 5.2, DLL
// characteristics exactly 0x0160 (dynamic base, high-entropy VA, NX), a
// 2 MiB stack and a 1 MiB heap, no time stamp, symbols stripped. ld marks
// every PE32+ image large-address-aware by itself.
std::vector<std::string> imageLinkOptions();

// `workFolder` holds the block as settingsBlockFileName; the settings source,
// its object and the resource object (linked as given) are written beside it. The executable is written to
// `output`. Throws PackError when the kit is missing or a tool fails, with
// the tool's own output.
void linkExecutable(const std::filesystem::path& workFolder, uint64_t blockBytes, uint64_t payloadHash,
                    const BuildSettingsText& settings,
                    const std::vector<unsigned char>& resourceObject, const LinkTools& tools,
                    const std::filesystem::path& output);
