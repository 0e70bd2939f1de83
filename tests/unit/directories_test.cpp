#include "payload/directories.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "core/launcher_state.h"
#include "support/process_runner.h"

namespace {

class Directories : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = makeScratchDirectory(L"dirs");
        ASSERT_FALSE(scratch.empty());
    }
    void TearDown() override { removeTree(scratch); }

    static int count() { return launcherState.knownDirectories.count; }
    static bool isKnown(const std::wstring& path) {
        const KnownDirectories& known = launcherState.knownDirectories;
        for (int index = 0; index < known.count; ++index) {
            if (path == known.entries[index]) return true;
        }
        return false;
    }

    std::wstring scratch;
};

TEST_F(Directories, HomeIsRecordedFirstAndNeedsNoSystemCall) {
    ASSERT_TRUE(ensureDirectory(L"C:"));
    wchar_t home[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, home);
    EXPECT_STREQ(launcherState.knownDirectories.entries[0], home);
    int before = count();
    EXPECT_TRUE(ensureDirectory(home));
    EXPECT_EQ(count(), before);
    EXPECT_FALSE(isKnown(L"C:"));  // a drive designator is never recorded
}

TEST_F(Directories, CreatesNestedParentsAndRecordsThem) {
    std::wstring deep = scratch + L"\\a\\b\\c";
    EXPECT_FALSE(ensureDirectory(deep.c_str()));  // its parent is missing
    createParentDirectories(deep.c_str());
    EXPECT_TRUE(ensureDirectory(deep.c_str()));
    EXPECT_TRUE(pathExists(deep));
    EXPECT_TRUE(isKnown(scratch + L"\\a"));
    EXPECT_TRUE(isKnown(scratch + L"\\a\\b"));
    EXPECT_TRUE(isKnown(deep));
}

TEST_F(Directories, ExistingDirectoryOrFileCountsAsExisting) {
    std::wstring file = scratch + L"\\plain-file";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(handle);
    EXPECT_TRUE(ensureDirectory(scratch.c_str()));
    EXPECT_TRUE(ensureDirectory(file.c_str()));
    EXPECT_TRUE(isKnown(file));
}

TEST_F(Directories, CaseMattersInTheList) {
    std::wstring lower = scratch + L"\\casedir";
    std::wstring upper = scratch + L"\\CASEDIR";
    ASSERT_TRUE(ensureDirectory(lower.c_str()));
    int before = count();
    EXPECT_TRUE(ensureDirectory(upper.c_str()));  // the file system says it exists already
    EXPECT_EQ(count(), before + 1);
}

TEST_F(Directories, WalkWithoutBackslashDoesNothing) {
    int before = count();
    createParentDirectories(L"nobackslash");
    createParentDirectories(L"\\first-unit-only");
    EXPECT_EQ(count(), before);
}

// Runs last in this file: it fills the list.
TEST_F(Directories, FullListStillCreatesButRecordsNoMore) {
    ensureDirectory(scratch.c_str());
    for (int index = 0; count() < knownDirectoriesCapacity; ++index) {
        std::wstring path = scratch + L"\\fill" + std::to_wstring(index);
        ASSERT_TRUE(ensureDirectory(path.c_str()));
    }
    std::wstring extra = scratch + L"\\extra";
    EXPECT_TRUE(ensureDirectory(extra.c_str()));
    EXPECT_TRUE(pathExists(extra));
    EXPECT_EQ(count(), knownDirectoriesCapacity);
    EXPECT_FALSE(isKnown(extra));
}

}  // namespace
