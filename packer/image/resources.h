#pragma once
// The resources of a packed executable: its application manifest and its
// version resource, for the executable or as a .res file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/resource_section.h"

// The manifest's execution level: the rights the system starts the
// executable with, asking for elevation where the level needs it.
enum class ExecutionLevel { asInvoker, highestAvailable, requireAdministrator };

// The manifest's settings beyond the fixed ones.
struct ManifestSettings {
    ExecutionLevel executionLevel = ExecutionLevel::asInvoker;
    // Per-monitor DPI awareness (v2 where the system has it, per-monitor on
    // Windows 8.1, system-wide before): the application scales its windows
    // itself instead of being drawn blurred by the system.
    bool dpiAware = false;
};

// The build inputs that name and describe a packed executable.
struct ImageIdentity {
    std::u16string companyName;
    std::u16string fileDescription;
    std::u16string legalCopyright;
    std::u16string legalTrademarks;
    std::u16string originalFilename;
    std::u16string internalName;
    std::u16string productName;
    // Whether the product name was given (--product) rather than taken from the main module.
    bool productNamed = false;
    std::string assemblyName;  // see isValidAssemblyName
    std::string version;  // "1.1.1": one to four numbers of at most 65535, joined by dots
    ManifestSettings manifest;
    // A manifest of the user's own (checkUserManifest) that replaces the
    // generated one, and with it `manifest` and the assembly name.
    std::optional<std::string> userManifest;
};

// The level's name as the manifest and the command line spell it.
const char* executionLevelName(ExecutionLevel level);

// Parses `version` into four numbers, missing ones 0; false when it is malformed.
bool parseVersion(const std::string& version, uint16_t (&parts)[4]);

// True for a non-empty name of ASCII letters, digits, '.', '-' and '_': a safe
// subset of what the system takes in the manifest's assemblyIdentity. A name
// it rejects makes every start of the executable fail, so such names are
// refused up front rather than escaped into the XML.
bool isValidAssemblyName(std::string_view name);

// The manifest the packer writes for these settings, on one line.
std::string generatedManifest(const std::string& assemblyName, const ManifestSettings& settings);

// Both hold RT_MANIFEST 1 and RT_VERSION 1, language neutral. They throw
// PackError when the assembly name or the version is not valid, a text holds
// a NUL, or the texts are too long for the version resource's 16-bit lengths
// (about 32,000 UTF-16 units in all).
std::vector<ImageResource> imageResources(const ImageIdentity& identity);

// The same resources as a 32-bit .res file, for inspecting them with tools.
std::vector<unsigned char> buildResourceFile(const ImageIdentity& identity);
