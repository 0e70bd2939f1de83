#include "block/archive_name.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"

namespace {

struct NameCase {
    std::u16string name;
    const char* problemPart;  // nullptr: the name is accepted
};

// Shown in test names: the name, shortened.
void PrintTo(const NameCase& c, std::ostream* out) {
    const std::string name = utf16ToUtf8(c.name);
    *out << (name.size() > 24 ? name.substr(0, 20) + "...(" + std::to_string(c.name.size()) + ")" : name);
}

class ArchiveNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ArchiveNameTest, AcceptsExactlyWhatWindowsCanCreateUnderTheTarget) {
    const auto& [name, problemPart] = GetParam();
    const auto problem = archiveNameProblem(name);
    if (!problemPart) {
        EXPECT_FALSE(problem) << *problem;
    } else {
        ASSERT_TRUE(problem) << "accepted";
        EXPECT_NE(problem->find(problemPart), std::string::npos) << *problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ArchiveNameTest, testing::Values(
    NameCase{u"app.dll", nullptr},
    NameCase{u"lib\\sub\\data.bin", nullptr},
    NameCase{u".hidden", nullptr},
    NameCase{u"a..b", nullptr},
    NameCase{u"CONSOLE.txt", nullptr},
    NameCase{u"COM10", nullptr},
    NameCase{u"LPT0", nullptr},
    NameCase{u"x\\nul_not", nullptr},
    NameCase{u"gr\u00fc\u00dfe\\\u65e5\u672c.txt", nullptr},
    NameCase{u"emoji\U0001F600.txt", nullptr},
    NameCase{std::u16string(1023, u'a'), nullptr},
    NameCase{std::u16string(1024, u'a'), "more than 1023"},
    NameCase{u"", "empty"},
    NameCase{u"\\app.dll", "absolute"},
    NameCase{u"\\\\server\\share\\x", "absolute"},
    NameCase{u"/etc/passwd", "absolute"},
    NameCase{u"C:\\x.dll", "drive letter"},
    NameCase{u"C:x.dll", "drive letter"},
    NameCase{u"..\\evil.dll", "'..'"},
    NameCase{u"a\\..\\..\\evil.dll", "'..'"},
    NameCase{u"a\\.\\b", "'.'"},
    NameCase{u"a\\\\b", "empty component"},
    NameCase{u"a\\", "empty component"},
    NameCase{u"a/../b", "'/'"},
    NameCase{u"a:b", "drive letter"},
    NameCase{u"ab:c", "':'"},
    NameCase{u"dir\\stream:name", "':'"},
    NameCase{u"what?.txt", "'?'"},
    NameCase{u"star*", "'*'"},
    NameCase{u"pipe|x", "'|'"},
    NameCase{u"<x>", "'<'"},
    NameCase{u"say\"hi\"", "'\"'"},
    NameCase{u"tab\there", "control character 9"},
    NameCase{std::u16string(u"nul\0x", 5), "control character 0"},
    NameCase{u"trailing.", "dot or space"},
    NameCase{u"trailing ", "dot or space"},
    NameCase{u"dir.\\x", "dot or space"},
    NameCase{u"CON", "reserved device name"},
    NameCase{u"con.txt", "reserved device name"},
    NameCase{u"sub\\Nul.tar.gz", "reserved device name"},
    NameCase{u"AUX .txt", "reserved device name"},
    NameCase{u"prn", "reserved device name"},
    NameCase{u"COM1", "reserved device name"},
    NameCase{u"lpt9.log", "reserved device name"},
    NameCase{u"COM\u00b9", "reserved device name"},
    NameCase{u"CONOUT$", "reserved device name"}));

TEST(CaseFoldedName, MatchesNamesThatWindowsTreatsAsOne) {
    EXPECT_EQ(caseFoldedName(u"Lib\\App.DLL"), caseFoldedName(u"lib\\app.dll"));
    EXPECT_EQ(caseFoldedName(u"Gr\u00dc\u00dfe"), caseFoldedName(u"gr\u00fc\u00dfe"));
    EXPECT_EQ(caseFoldedName(u"\u03a3igma"), caseFoldedName(u"\u03c3igma"));
    EXPECT_NE(caseFoldedName(u"a\\b"), caseFoldedName(u"a_b"));
    // Each unit of a surrogate pair is left alone, as Windows does.
    EXPECT_EQ(caseFoldedName(u"\U00010428"), u"\U00010428");
}

}  // namespace
