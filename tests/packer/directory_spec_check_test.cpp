/*
 * Checks two questions asked of a directory spec before packing: directorySpecProblem tells why a
 * template is refused, and perStartKeyword finds a keyword whose value changes with every start.
 * Both answer with an empty optional when there is nothing to report, which the tables write as
 * nullptr. The first test looks for part of a message, the second wants the exact keyword.
 */
#include "image/directory_spec_check.h"

#include <gtest/gtest.h>

namespace {

TEST(DirectorySpecCheck, RefusesWhatTheLauncherCannotExpand) {
    struct Case {
        std::u16string spec;
        const char* problemPart;  // nullptr: accepted
    };
    const Case cases[] = {
        {std::u16string(defaultDirectorySpec), nullptr},
        {u"{PROGRAM_DIR}\\{COMPANY}\\{VERSION}_{FILE_VERSION}_{PRODUCT_VERSION}", nullptr},
        {u"{HOME}\\{CACHE_DIR}{PROGRAM}{PROGRAM_BASE}{TIME}{TIME_US}{RANDOM}", nullptr},
        {u"C:\\fixed", nullptr},
        {u"{TEMP}\\open{NOSUCH", nullptr},  // a keyword still open at the end is dropped
        {u"", "empty"},
        {u"{TEMPO}", "unknown keyword {TEMPO}"},
        {u"{TEMP}\\{}", "unknown keyword {}"},
    };
    for (const auto& c : cases) {
        const auto problem = directorySpecProblem(c.spec);
        if (!c.problemPart) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            // ASSERT ends the test here, so the next line cannot read an empty optional.
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.problemPart), std::string::npos) << *problem;
        }
    }
}

// The keywords that differ on every start, which an unpack-once folder
// cannot use, in whatever case they are written.
TEST(DirectorySpecCheck, FindsKeywordsThatDifferOnEveryStart) {
    // The keyword comes back spelled as in the spec, and the names without their braces do not
    // count.
    const std::pair<std::u16string, const char*> cases[] = {
        {std::u16string(defaultDirectorySpec), "{PID}"},
        {u"{CACHE_DIR}\\x_{random}", "{random}"},
        {u"{TEMP}\\{Time}", "{Time}"},
        {u"{TEMP}\\{TIME_US}", "{TIME_US}"},
        {u"{CACHE_DIR}\\{COMPANY}\\{VERSION}\\{PROGRAM_BASE}", nullptr},
        {u"{CACHE_DIR}\\PID_TIME{", nullptr},
    };
    for (const auto& [spec, keyword] : cases) {
        const auto found = perStartKeyword(spec);
        EXPECT_EQ(found.value_or("(none)"), keyword ? keyword : "(none)");
    }
}

}  // namespace
