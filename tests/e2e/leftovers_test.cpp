// Endings that used to leave the unpacked folder behind: directory specs that
// the system tidies, TEMP folders made for the run, an executable deep in a
// long path, a child that cannot read its parent's image.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/packed_run.h"

namespace {

// Each run unpacks below a temporary directory of its own, so that whatever
// it leaves is seen.
class Leftovers : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = makeScratchDirectory(L"leftovers");
        ASSERT_FALSE(scratch.empty());
        useTemp(scratch);
    }
    void TearDown() override { removeTree(scratch); }

    void useTemp(const std::wstring& temp) { useTempDirectory(options, temp); }

    // Everything below `directory`, as relative names, depth first.
    static std::vector<std::wstring> contents(const std::wstring& directory, const std::wstring& prefix = L"") {
        std::vector<std::wstring> names;
        for (const auto& name : directoryEntries(directory)) {
            names.push_back(prefix + name);
            for (const auto& inner : contents(directory + L"\\" + name, prefix + name + L"\\")) names.push_back(inner);
        }
        return names;
    }

    static std::string joined(const std::vector<std::wstring>& names) {
        std::string text;
        for (const auto& name : names) text += toUtf8(name) + " ";
        return text;
    }

    std::wstring scratch;
    ProcessOptions options;
};

TEST_F(Leftovers, DirectorySpecsThatTheSystemTidies) {
    const struct {
        const wchar_t* program;
        std::wstring expectedParent;  // where the target lies, tidied
    } cases[] = {
        {L"spec_doubled_backslash.exe", scratch},
        {L"spec_trailing_dot.exe", scratch + L"\\Example Ltd"},
        {L"spec_trailing_blank.exe", scratch + L"\\blank"},
        {L"spec_dot_and_dot_dot.exe", scratch},
        {L"spec_forward_slashes.exe", scratch + L"\\slash"},
    };
    for (const auto& test : cases) {
        PackedRun run = runPacked(test.program, {L"--read=sub\\data.txt"}, options);
        EXPECT_EQ(run.process.exitCode, 0u) << toUtf8(test.program) << run.process.standardError;
        EXPECT_EQ(run["read"], "packed data") << toUtf8(test.program);
        std::string target = toUtf8(targetDirectoryOf(run));
        EXPECT_EQ(target.rfind(toUtf8(test.expectedParent) + "\\x_", 0), 0u) << toUtf8(test.program) << " " << target;
        // The target and the folders the run made above it are gone.
        EXPECT_EQ(joined(contents(scratch)), "") << toUtf8(test.program);
    }
}

TEST_F(Leftovers, TempFoldersMadeForTheRunGoWithIt) {
    std::wstring existing = scratch + L"\\existing";
    ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
    const struct {
        std::wstring temp;
        std::string remains;
    } cases[] = {
        {scratch + L"\\nope1\\a\\b", "existing "},
        {existing + L"\\new", "existing "},  // a folder the run did not make stays
    };
    for (const auto& test : cases) {
        useTemp(test.temp);
        PackedRun run = runPacked(L"echo.exe", {}, options);
        EXPECT_EQ(run.process.exitCode, 0u) << run.process.standardError;
        EXPECT_EQ(run["module"].rfind(toUtf8(test.temp) + "\\onefile_", 0), 0u) << run["module"];
        EXPECT_EQ(joined(contents(scratch)), test.remains);
    }
}

TEST_F(Leftovers, ExecutableInAFolderOf300Units) {
    // Made through the long form, so that the set-up needs no long-path support.
    std::wstring folder = makeFolderOfLength(scratch, 300, L'p');
    ASSERT_FALSE(folder.empty());
    std::wstring copy = folder + L"\\echo.exe";
    ASSERT_TRUE(CopyFileW(testProgram(L"echo.exe").c_str(), (L"\\\\?\\" + copy).c_str(), FALSE));
    std::wstring temp = scratch + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    useTemp(temp);
    // Started through its short form, so that the test's own start needs no
    // long-path support. (Wine then reports the executable's path in that
    // form; unit.ChildLaunch.FromAPathOf300Units starts a child from the full one.)
    wchar_t shortForm[1024];
    ASSERT_GT(GetShortPathNameW((L"\\\\?\\" + copy).c_str(), shortForm, 1024), 0u);
    options.applicationName = shortForm;
    PackedRun run = runCommandLine(quoteArgument(copy) + L" --read=sub\\data.txt", options);
    EXPECT_EQ(run.process.exitCode, 0u) << run.process.standardError;
    EXPECT_EQ(run["read"], "packed data");
    EXPECT_EQ(joined(contents(temp)), "");
}

// What an earlier run left in a shared TEMP may hold a file that another user
// keeps under an oplock, which Wine lacks: the hooked launcher
// (tests/apps/oplocked_launcher.cpp) makes an open of it wait as Windows
// would. An open that may complete at once lets the sweep go on and remove
// the folder; one that waits all the same holds up the sweep, not the
// launcher's end.
TEST_F(Leftovers, OplockOnALeftoverFileHoldsUpNeitherTheSweepNorTheEnd) {
    // An id that no process has: a dead launcher's folder.
    const std::wstring leftover = scratch + L"\\onefile_2147483644_000001_AAAAAAAAAAA";
    const struct {
        const wchar_t* hook;
        bool removed;
    } cases[] = {
        {L"ONEFILE_HOOK_OPLOCKED", true},
        {L"ONEFILE_HOOK_OPLOCK_HOLDS", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(toUtf8(test.hook));
        ASSERT_TRUE(CreateDirectoryW(leftover.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(writeWholeFile(leftover + L"\\oplocked.dat", "held"));
        ProcessOptions hooked = options;
        hooked.setVariables[test.hook] = L"oplocked.dat";
        PackedRun run = runPacked(L"echo_oplocked.exe", {L"--exit=5"}, hooked);
        EXPECT_FALSE(run.process.timedOut);
        EXPECT_EQ(run.process.exitCode, 5u) << run.process.standardError;
        EXPECT_FALSE(pathExists(targetDirectoryOf(run)));
        EXPECT_EQ(pathExists(leftover), !test.removed);
    }
}

}  // namespace
