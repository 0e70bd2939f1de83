#pragma once
// The command line of onefile-pack.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/executable_linker.h"
#include "block/frame_compressor.h"
#include "block/pack_inputs.h"

enum class PackMode { executable, blockOnly, fromBlock, list, help };

// Texts of the version resource and the manifest; unset ones get defaults
// derived from the inputs and the output.
struct IdentityOptions {
    std::optional<std::u16string> companyName;
    std::optional<std::u16string> fileDescription;
    std::optional<std::u16string> legalCopyright;
    std::optional<std::u16string> legalTrademarks;
    std::optional<std::u16string> productName;
    std::optional<std::u16string> internalName;
    std::optional<std::u16string> originalFilename;
    std::optional<std::string> assemblyName;
};

struct PackRequest {
    PackMode mode = PackMode::executable;
    std::filesystem::path mainModule;
    std::vector<InputSource> sources;
    std::filesystem::path output;
    std::filesystem::path blockFile;  // --from-block
    std::filesystem::path listFile;   // --list
    CompressionSettings compression;
    std::u16string directorySpec;
    std::string version = "1.1.1";
    IdentityOptions identity;
    LinkTools tools;
    bool quiet = false;
};

// `arguments` excludes the program name. Throws UsageError.
PackRequest parseCommandLine(std::span<const std::string> arguments);

std::string usageText();
