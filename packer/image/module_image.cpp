#include "image/module_image.h"

#include <algorithm>

#include "base/pack_error.h"
#include "image/pe_file.h"
#include "image/pe_layout.h"

namespace {

// Longer names are no DLL or symbol names but a damaged table.
constexpr size_t longestName = 4096;
// The message lists this many exports at most.
constexpr size_t exportsShown = 10;

// The NUL-terminated name at `rva`, inside one section's file data.
std::string nameAt(const PeFile& pe, uint64_t rva) {
    const auto [offset, available] = pe.locate(rva);
    const auto text = pe.bytes.subspan(offset, std::min<uint64_t>(available, longestName + 1));
    const auto end = std::find(text.begin(), text.end(), 0);
    if (end == text.end()) throw PackError("a name runs past its section");
    return std::string(text.begin(), end);
}

// Table entries from `rva` on, each `entrySize` bytes, as many as the
// section holds; `take` returns false at the table's end.
template <typename Take>
void forEachEntry(const PeFile& pe, uint32_t rva, uint32_t entrySize, Take take) {
    const auto [offset, available] = pe.locate(rva);
    for (uint64_t entry = 0; entry + entrySize <= available; entry += entrySize) {
        if (!take(offset + entry)) return;
    }
    throw PackError("a table runs past its section");
}

std::vector<std::string> exportedNames(const PeFile& pe) {
    const auto [rva, size] = pe.directory(pe::exportTable);
    if (rva == 0 || size == 0) return {};
    const uint64_t table = pe.locate(rva).first;
    const uint64_t count = pe.u32(table + pe::exportNameCountField);
    if (count == 0) return {};
    const auto [names, available] = pe.locate(pe.u32(table + pe::exportNamesField));
    if (count > available / 4) throw PackError("the export table runs past its section");
    std::vector<std::string> exports;
    for (uint64_t index = 0; index < count; ++index) exports.push_back(nameAt(pe, pe.u32(names + 4 * index)));
    return exports;
}

std::vector<std::string> importedLibraries(const PeFile& pe) {
    const auto [rva, size] = pe.directory(pe::importTable);
    std::vector<std::string> libraries;
    if (rva == 0 || size == 0) return libraries;
    forEachEntry(pe, rva, pe::importDescriptorSize, [&](uint64_t entry) {
        const uint32_t name = pe.u32(entry + pe::importNameField);
        if (name == 0) return false;
        libraries.push_back(nameAt(pe, name));
        return true;
    });
    return libraries;
}

std::vector<std::string> delayImportedLibraries(const PeFile& pe) {
    const auto [rva, size] = pe.directory(pe::delayImportTable);
    std::vector<std::string> libraries;
    if (rva == 0 || size == 0) return libraries;
    forEachEntry(pe, rva, pe::delayImportDescriptorSize, [&](uint64_t entry) {
        const uint64_t name = pe.u32(entry + pe::delayImportNameField);
        if (name == 0) return false;
        // Old linkers wrote virtual addresses where later ones write RVAs.
        const bool rvas = pe.u32(entry) & pe::delayImportAddressesAreRvas;
        if (!rvas && name < pe.imageBase) throw PackError("a delay-import name lies before the image");
        libraries.push_back(nameAt(pe, rvas ? name : name - pe.imageBase));
        return true;
    });
    return libraries;
}

std::string machineText(uint16_t machine) {
    switch (machine) {
        case pe::machineAmd64: return "64-bit";
        case pe::machineI386: return "32-bit";
        case pe::machineArmNt: return "32-bit ARM";
        case pe::machineArm64: return "ARM64";
        default: {
            static const char digits[] = "0123456789abcdef";
            std::string hex = "machine 0x";
            for (int shift = 12; shift >= 0; shift -= 4) hex += digits[(machine >> shift) & 0xF];
            return hex;
        }
    }
}

bool isX64(const ModuleImage& image) { return image.machine == pe::machineAmd64 && image.pe32Plus; }

const char* roleText(ImageRole role) { return role == ImageRole::library ? "library" : "program"; }

}  // namespace

ModuleImage readModuleImage(std::span<const unsigned char> bytes, const std::string& name) {
    const std::string quoted = "'" + name + "'";
    if (bytes.empty()) throw PackError(quoted + " is an empty file, no Windows image");
    if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
        throw PackError(quoted + " is no Windows image (it does not start with MZ)");
    }
    try {
        const PeFile pe(bytes);
        ModuleImage image;
        image.library = pe.characteristics & pe::fileIsDll;
        image.machine = pe.machine;
        image.pe32Plus = pe.pe32Plus;
        image.subsystem = pe.subsystem;
        image.exports = exportedNames(pe);
        image.imports = importedLibraries(pe);
        image.delayImports = delayImportedLibraries(pe);
        return image;
    } catch (const PackError& error) {
        throw PackError(quoted + " is a damaged or truncated Windows image (" + error.what() + ")");
    }
}

std::string imageKindText(const ModuleImage& image) {
    const std::string noun = image.library ? "library" : "program";
    if (image.machine == pe::machineAmd64 && !image.pe32Plus) return "64-bit " + noun + " with a 32-bit header";
    if (image.machine == pe::machineAmd64) return noun;
    return machineText(image.machine) + " " + noun;
}

void requireImageRole(const ModuleImage& image, ImageRole role, const std::string& name) {
    const std::string kind = imageKindText(image);
    const char* article = kind.starts_with("ARM64") ? "an " : "a ";
    if (image.library != (role == ImageRole::library)) {
        throw PackError("'" + name + "' is " + article + kind + ", not a " + roleText(role));
    }
    if (!isX64(image)) {
        throw PackError("'" + name + "' is " + article + kind + (image.machine == pe::machineI386 ? "; the launcher is 64-bit" : "; the launcher is x86-64"));
    }
}

void requireExport(const ModuleImage& image, const std::string& symbol, const std::string& name) {
    if (std::find(image.exports.begin(), image.exports.end(), symbol) != image.exports.end()) return;
    std::string listed;
    for (size_t index = 0; index < std::min(image.exports.size(), exportsShown); ++index) {
        listed += (index ? ", " : "") + image.exports[index];
    }
    if (image.exports.size() > exportsShown) listed += ", and " + std::to_string(image.exports.size() - exportsShown) + " more";
    throw PackError("'" + name + "' exports no " + symbol +
                    (image.exports.empty() ? " (it exports nothing)" : " (it exports: " + listed + ")"));
}
