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
        {u"{temp}\\x_{Pid}", nullptr},
        {u"{PROGRAM_DIR}\\{COMPANY}\\{VERSION}_{FILE_VERSION}_{PRODUCT_VERSION}", nullptr},
        {u"{HOME}\\{CACHE_DIR}{PROGRAM}{PROGRAM_BASE}{TIME}{TIME_US}{RANDOM}", nullptr},
        {u"C:\\fixed", nullptr},
        {u"{TEMP}\\open{", nullptr},        // an open keyword at the end is dropped
        {u"{ab{TEMP}", nullptr},            // '{' starts the keyword again
        {u"x}y", nullptr},                  // a '}' with nothing open is text
        {u"", "empty"},
        {u"{TEMPO}", "unknown keyword {TEMPO}"},
        {u"{TEMP}\\{}", "unknown keyword {}"},
        {u"{ TEMP}", "unknown keyword { TEMP}"},
    };
    for (const auto& c : cases) {
        const auto problem = directorySpecProblem(c.spec);
        if (!c.problemPart) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.problemPart), std::string::npos) << *problem;
        }
    }
}

}  // namespace
