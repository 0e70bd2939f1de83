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
    ManifestSettings manifest;
};

// The version resource's and the manifest's inputs. The product is named
// after `nameSource` (the main module, or the output when there is none),
// the internal and original names after `output`.
ImageIdentity imageIdentity(const IdentityOptions& given, const std::filesystem::path& nameSource,
                            const std::filesystem::path& output);

// The directory spec an executable carries: the given one, else the unpack
// mode's default. The unpack-once default names the product's folder; the
// executable writer adds the payload's folder behind it (see
// onceDirectorySpecStart), so `endsInPayloadFolder` is then set.
struct DirectorySpecChoice {
    std::u16string spec;
    bool endsInPayloadFolder = false;
};
DirectorySpecChoice chooseDirectorySpec(const std::optional<std::u16string>& given, uint64_t unpackMode,
                                        const ImageIdentity& identity);

// The unpack-once mode's product folder: the product's folder name, and
// when the product was not named (--product), a '-' and 8 hex digits of a
// hash of the company, the product and the output file's name, so that
// unrelated applications whose main modules share a name never share it.
std::u16string defaultProductFolder(const ImageIdentity& identity);

// A folder name made of the product name that every file system takes as
// one plain component: ASCII letters, digits, '-', '_', inner dots and
// blanks; '_' for anything else, never a device name, at most 64 units.
std::u16string productFolderName(std::u16string_view productName);

// directorySpec, companyName, version, fileVersion, productVersion,
// mainModuleName, in the order of BuildSettings.
using BuildSettingsTexts = std::array<std::u16string, build_settings_layout::textFieldCount>;

// {COMPANY} and the three version keywords take the same texts as the
// version resource, so the two never disagree.
BuildSettingsTexts buildSettingsTexts(const std::u16string& directorySpec, const ImageIdentity& identity,
                                      const std::u16string& mainModuleName);
