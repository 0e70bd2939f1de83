#pragma once
// The texts an executable is built with, the defaults filled in from its
// main module and output names.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "format/onefile_format.h"
#include "image/resources.h"

// Texts of the version resource and the manifest as the command line gives
// them; unset ones get defaults.
struct IdentityOptions {
    std::optional<std::u16string> companyName;
    std::optional<std::u16string> fileDescription;
    std::optional<std::u16string> legalCopyright;
    std::optional<std::u16string> legalTrademarks;
    std::optional<std::u16string> productName;
    std::optional<std::u16string> internalName;
    std::optional<std::u16string> originalFilename;
    std::optional<std::string> assemblyName;
    std::string version = "1.1.1";  // checked with parseVersion
};

// The version resource's and the manifest's inputs. The product is named
// after `nameSource` (the main module, or the output when there is none),
// the internal and original names after `output`.
ImageIdentity imageIdentity(const IdentityOptions& given, const std::filesystem::path& nameSource,
                            const std::filesystem::path& output);

// directorySpec, companyName, version, fileVersion, productVersion,
// mainModuleName, in the order of BuildSettings.
using BuildSettingsTexts = std::array<std::u16string, build_settings_layout::textFieldCount>;

// {COMPANY} and the three version keywords take the same texts as the
// version resource, so the two never disagree.
BuildSettingsTexts buildSettingsTexts(const std::u16string& directorySpec, const ImageIdentity& identity,
                                      const std::u16string& mainModuleName);
