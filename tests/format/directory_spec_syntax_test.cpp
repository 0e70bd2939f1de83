// The one reading of a directory spec that the launcher expands by and the
// packer checks by.
#include "format/directory_spec_syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string ascii(const char16_t* units, size_t length) {
    std::string text;
    for (size_t index = 0; index < length; ++index) text += char(units[index]);
    return text;
}

// Literal text as it is, each keyword as <NAME> when known and <?name> when not.
std::string reading(std::u16string_view spec) {
    std::string out;
    scanDirectorySpec(
        spec.data(), spec.size(),
        [&](char16_t unit) {
            out += char(unit);
            return true;
        },
        [&](const char16_t* name, size_t length) {
            SpecKeyword keyword = specKeywordOf(name, length);
            out.append(keyword == SpecKeyword::unknown ? "<?" : "<");
            out.append(keyword == SpecKeyword::unknown ? ascii(name, length) : directorySpecKeywords[size_t(keyword)]);
            out.append(">");
            return true;
        });
    return out;
}

TEST(DirectorySpecSyntax, ReadsTextAndKeywordsAsTheLauncherExpandsThem) {
    const std::pair<std::u16string_view, const char*> cases[] = {
        {u"", ""},
        {u"C:\\fixed", "C:\\fixed"},
        {defaultDirectorySpec, "<TEMP>\\onefile_<PID>_<TIME_US>_<RANDOM>"},
        {u"{temp}|{Pid}|{cache_DIR}", "<TEMP>|<PID>|<CACHE_DIR>"},  // any ASCII case
        {u"{TIME}{TIME_US}{PROGRAM}{PROGRAM_BASE}{PROGRAM_DIR}", "<TIME><TIME_US><PROGRAM><PROGRAM_BASE><PROGRAM_DIR>"},
        {u"{TEMP}\\open{", "<TEMP>\\open"},  // a keyword still open at the end is dropped
        {u"{TEMP}\\open{TIME", "<TEMP>\\open"},
        {u"{ab{VERSION}", "<VERSION>"},  // a second '{' starts the keyword again
        {u"{PI{CACHE_DIR}", "<CACHE_DIR>"},
        {u"x}y", "x}y"},  // a '}' that closes nothing is text
        {u"}{", "}"},
        {u"x{}", "x<?>"},
        {u"{TEMPO}{TEM}", "<?TEMPO><?TEM>"},
        {u"{ TEMP}{TEMP }", "<? TEMP><?TEMP >"},
        {u"{HOME\\x}", "<?HOME\\x>"},
    };
    for (const auto& [spec, expected] : cases) {
        EXPECT_EQ(reading(spec), expected) << ascii(spec.data(), spec.size());
    }
}

TEST(DirectorySpecSyntax, EveryKeywordIsKnownByItsNameInEitherCase) {
    for (size_t index = 0; index < directorySpecKeywordCount; ++index) {
        std::u16string name, lower;
        for (const char* unit = directorySpecKeywords[index]; *unit != '\0'; ++unit) {
            name += char16_t(*unit);
            lower += char16_t(*unit >= 'A' && *unit <= 'Z' ? *unit + ('a' - 'A') : *unit);
        }
        EXPECT_EQ(specKeywordOf(name.data(), name.size()), SpecKeyword(index)) << directorySpecKeywords[index];
        EXPECT_EQ(specKeywordOf(lower.data(), lower.size()), SpecKeyword(index)) << directorySpecKeywords[index];
    }
}

TEST(DirectorySpecSyntax, StopsWhereACallerSaysSo) {
    std::string seen;
    auto text = [&](char16_t unit) {
        seen += char(unit);
        return unit != u'!';
    };
    auto keyword = [&](const char16_t* name, size_t length) {
        seen.append("<").append(ascii(name, length)).append(">");
        return specKeywordOf(name, length) != SpecKeyword::unknown;
    };
    EXPECT_FALSE(scanDirectorySpec(u"a{NOSUCH}b", 10, text, keyword));
    EXPECT_EQ(seen, "a<NOSUCH>");
    seen.clear();
    EXPECT_FALSE(scanDirectorySpec(u"a!{TEMP}", 8, text, keyword));
    EXPECT_EQ(seen, "a!");
    seen.clear();
    EXPECT_TRUE(scanDirectorySpec(u"a{TEMP}b", 8, text, keyword));
    EXPECT_EQ(seen, "a<TEMP>b");
}

}  // namespace
