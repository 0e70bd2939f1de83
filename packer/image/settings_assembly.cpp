/*
 * Generates assembly text that defines a table of eight 64-bit values, then the UTF-16 texts and
 * the payload block its pointers refer to. One array of label and text pairs drives both the
 * pointers and the definitions, so the two cannot disagree; its order has to stay that of the
 * struct's fields.
 */
#include "image/settings_assembly.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr size_t unitsPerLine = 16;

// A label and `.short` lines for `text` and its terminating zero.
std::string utf16Data(std::string_view label, std::u16string_view text) {
    std::string out = std::string(label) + ":\n";
    // The bound includes text.size(), the index that stands for the terminating zero. An empty
    // text thus gives one line with 0, and a text of 16 units puts its zero on a second line.
    for (size_t i = 0; i <= text.size(); i += unitsPerLine) {
        out += "\t.short ";
        for (size_t j = i; j < std::min(i + unitsPerLine, text.size() + 1); ++j) {
            if (j > i) out += ",";
            out += std::to_string(j < text.size() ? unsigned(text[j]) : 0u);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

std::string buildSettingsAssembly(const BuildSettingsText& text, uint64_t payloadSize, uint64_t payloadHash) {
    const std::array<std::pair<std::string_view, const std::u16string*>, 5> texts = {{
        {"onefile_directorySpec", &text.directorySpec},
        {"onefile_companyName", &text.companyName},
        {"onefile_version", &text.version},
        {"onefile_fileVersion", &text.fileVersion},
        {"onefile_productVersion", &text.productVersion},
    }};
    std::string out =
        "/* The launcher's build settings and payload block, written by onefile-pack. */\n"
        "\t.section .rdata,\"dr\"\n"
        "\t.p2align 3\n"
        "\t.globl buildSettings\n"
        "buildSettings:\n";
    for (const auto& [label, value] : texts) out += "\t.quad " + std::string(label) + "\n";
    out += "\t.quad onefile_payloadBlock\n";
    out += "\t.quad " + std::to_string(payloadSize) + "\n";
    out += "\t.quad " + std::to_string(payloadHash) + "\n";
    out += "\t.p2align 1\n";
    for (const auto& [label, value] : texts) out += utf16Data(label, *value);
    out += "onefile_payloadBlock:\n";
    out += "\t.incbin \"" + std::string(settingsBlockFileName) + "\"\n";
    return out;
}
