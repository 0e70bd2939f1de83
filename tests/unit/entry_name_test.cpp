#include "payload/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EntryName, OnlyPlainRelativeNamesBelowTheTarget) {
    const struct {
        const wchar_t* name;
        bool safe;
    } cases[] = {
        {L"app.dll", true},
        {L"sub\\dir\\file.txt", true},
        {L"...x", true},
        {L"a.b.c\\d e", true},
        {L"\\absolute", false},
        {L"\\\\server\\share\\x", false},
        {L"C:\\x", false},
        {L"C:x", false},
        {L"file.txt:stream", false},
        {L"..\\..\\x.b", false},
        {L"a\\..\\b", false},
        {L".\\a", false},
        {L"a\\.", false},
        {L"a\\\\b", false},
        {L"a\\", false},
        {L"a/../../b", false},
        {L"dir.\\x", false},
        {L"dir \\x", false},
        {L"x.", false},
    };
    for (const auto& test : cases) EXPECT_EQ(isSafeEntryName(test.name), test.safe) << testing::PrintToString(std::wstring(test.name));
}

}  // namespace
