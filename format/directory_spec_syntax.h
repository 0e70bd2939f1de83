#pragma once
// How a directory spec reads: literal text and keyword names in braces. The
// launcher expands a spec by this reading and the packer checks one by it,
// so a spec the packer accepts is one the launcher can expand. Plain code
// for either side: the unit type is char16_t in the packer and wchar_t (16
// bits) in the launcher.
#include <cstddef>

#include "format/onefile_format.h"

// What each keyword expands to, in the order of directorySpecKeywords: the
// packer's --help shows these lines.
inline constexpr const char* directorySpecKeywordMeanings[directorySpecKeywordCount] = {
    "the user's temporary folder (%TMP% or %TEMP%)",
    "the executable's path as it was started (argv[0])",
    "{PROGRAM} without a final .exe",
    "the folder of {PROGRAM}",
    "the launcher's process id, in decimal",
    "the user's profile folder, as C:\\Users\\name",
    "the user's local application data (%LOCALAPPDATA%)",
    "the company name (--company), empty without one",
    "the version text (--version)",
    "the same as {VERSION}",
    "the same as {VERSION}",
    "11 random characters of A-Z a-z 0-9 - _",
    "the start's microsecond within its second, 6 digits",
    "the start time in 100-nanosecond units since 1601",
};

// The keyword that `length` units at `name` spell in any ASCII case, or
// SpecKeyword::unknown (the empty name included).
template <typename Unit>
constexpr SpecKeyword specKeywordOf(const Unit* name, size_t length) {
    for (size_t index = 0; index < directorySpecKeywordCount; ++index) {
        if (equalsAsciiIgnoringCase(name, length, directorySpecKeywords[index])) return SpecKeyword(index);
    }
    return SpecKeyword::unknown;
}

// Reads the `length` units of `spec` in order: each literal unit goes to
// `text(unit)`, each keyword's name to `keyword(name, nameLength)`, until one
// of them returns false; false then, else true. '{' and '}' are always
// syntax, with no escape: a '{' opens a keyword, also inside an open one,
// which it starts again; a '}' closes an open keyword and is text otherwise;
// a keyword still open at the end is dropped.
template <typename Unit, typename Text, typename Keyword>
constexpr bool scanDirectorySpec(const Unit* spec, size_t length, Text&& text, Keyword&& keyword) {
    bool open = false;
    size_t nameStart = 0;
    for (size_t index = 0; index < length; ++index) {
        const Unit unit = spec[index];
        if (unit == Unit('{')) {
            open = true;
            nameStart = index + 1;
        } else if (unit == Unit('}') && open) {
            open = false;
            if (!keyword(spec + nameStart, index - nameStart)) return false;
        } else if (!open) {
            if (!text(unit)) return false;
        }
    }
    return true;
}
