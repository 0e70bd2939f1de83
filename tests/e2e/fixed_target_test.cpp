// A directory spec without a per-start keyword names the same folder on every
// start. The launcher unpacks only into a folder it creates, or into one that
// an ended run of its own left behind; any other folder there stays untouched.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/packed_run.h"

namespace {

const std::string inUse = "' is in use by another run.\n";
const std::string alreadyThere = "' already exists.\n";

uint64_t ownCreationTime() {
    FILETIME created, exited, kernel, user;
    EXPECT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << toUtf8(path);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The owner marker as the launcher writes it: "onefile\x02", the owner's
// process id (u32) and creation time (u64), little-endian.
void writeOwnerMarker(const std::wstring& folder, DWORD processId, uint64_t creationTime) {
    std::string bytes("onefile\x02", 8);
    bytes.append(reinterpret_cast<const char*>(&processId), 4);
    bytes.append(reinterpret_cast<const char*>(&creationTime), 8);
    writeFile(folder + L"\\.onefile-owner", bytes);
}

std::vector<std::wstring> sortedEntries(const std::wstring& folder) {
    auto names = directoryEntries(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// spec_fixed_target.exe unpacks into {TEMP}\fixed; each test has a TEMP of its own.
class FixedTarget : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = makeScratchDirectory(L"fixed_target");
        ASSERT_FALSE(scratch.empty());
        useTemp(scratch);
    }
    void TearDown() override { removeTree(scratch); }

    void useTemp(const std::wstring& temp) {
        useTempDirectory(options, temp);
        fixed = temp + L"\\fixed";
    }

    PackedRun run(const std::vector<std::wstring>& arguments) const {
        return runPacked(L"spec_fixed_target.exe", arguments, options);
    }

    std::wstring scratch;
    std::wstring fixed;
    ProcessOptions options;
};

TEST_F(FixedTarget, FolderNotLeftByAnEndedRunIsRefusedAndKept) {
    const struct {
        const char* what;
        std::function<void(const std::wstring& fixed)> place;
        std::vector<std::wstring> kept;  // the folder's entries, sorted; none for a file
        const std::string& reason;
    } cases[] = {
        {"a user's folder with a file",
         [](const std::wstring& fixed) {
             ASSERT_TRUE(CreateDirectoryW(fixed.c_str(), nullptr));
             writeFile(fixed + L"\\keep.txt", "mine");
         },
         {L"keep.txt"}, alreadyThere},
        {"a file of that name", [](const std::wstring& fixed) { writeFile(fixed, "mine"); }, {}, alreadyThere},
        {"the folder of a run that still goes (this test's process)",
         [](const std::wstring& fixed) {
             ASSERT_TRUE(CreateDirectoryW(fixed.c_str(), nullptr));
             writeOwnerMarker(fixed, GetCurrentProcessId(), ownCreationTime());
             writeFile(fixed + L"\\keep.txt", "mine");
         },
         {L".onefile-owner", L"keep.txt"}, inUse},
    };
    int index = 0;
    for (const auto& test : cases) {
        std::wstring temp = scratch + L"\\case" + std::to_wstring(index++);
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        useTemp(temp);
        test.place(fixed);
        PackedRun result = run({L"--exit=0"});
        EXPECT_EQ(result.process.exitCode, 2u) << test.what;
        EXPECT_EQ(result.process.standardError, "Error, target directory '" + toUtf8(fixed) + test.reason) << test.what;
        EXPECT_FALSE(result.has("module")) << test.what;
        EXPECT_EQ(sortedEntries(fixed), test.kept) << test.what;
        EXPECT_TRUE(pathExists(test.kept.empty() ? fixed : fixed + L"\\keep.txt")) << test.what;
        EXPECT_EQ(directoryEntries(temp), std::vector<std::wstring>{L"fixed"}) << test.what;
    }
}

// A leftover of a run that has ended is taken over: its marker names this
// test's process id with another creation time (its owner has ended, and the
// system has given the id to another process since), or it is empty or cut
// short, as a crash leaves it before its bytes reach the disk, in a folder
// that nothing holds.
TEST_F(FixedTarget, LeftoverOfAnEndedRunIsTakenOverEmptied) {
    const struct {
        const char* what;
        std::function<void(const std::wstring& fixed)> mark;
    } cases[] = {
        {"an ended owner", [](const std::wstring& fixed) {
             writeOwnerMarker(fixed, GetCurrentProcessId(), ownCreationTime() - 10000000);
         }},
        {"an empty marker", [](const std::wstring& fixed) { writeFile(fixed + L"\\.onefile-owner", ""); }},
        {"a marker cut short", [](const std::wstring& fixed) { writeFile(fixed + L"\\.onefile-owner", "onefile"); }},
    };
    int index = 0;
    for (const auto& test : cases) {
        std::wstring temp = scratch + L"\\case" + std::to_wstring(index++);
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        useTemp(temp);
        ASSERT_TRUE(CreateDirectoryW(fixed.c_str(), nullptr));
        test.mark(fixed);
        ASSERT_TRUE(CreateDirectoryW((fixed + L"\\old").c_str(), nullptr));
        writeFile(fixed + L"\\old\\stale.txt", "left");
        writeFile(fixed + L"\\echo_app.dll", "an older version");
        PackedRun result = run({L"--count-files", L"--exit=3"});
        EXPECT_EQ(result.process.exitCode, 3u) << test.what << result.process.standardError;
        EXPECT_EQ(targetDirectoryOf(result), fixed) << test.what;
        EXPECT_EQ(result["files"], "1") << test.what;  // only what this run unpacked
        EXPECT_FALSE(pathExists(fixed)) << test.what;
    }
}

// The first run waits for its standard input while the second starts.
TEST_F(FixedTarget, SecondRunAtOnceIsRefusedAndTheFirstEndsIntact) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    ProcessOptions firstOptions = options;
    firstOptions.standardInput = "go";
    firstOptions.keepStandardInputOpenUntil = release;
    PackedRun first;
    std::thread firstRun([&] {
        first = runPacked(L"spec_fixed_target.exe", {L"--stdin", L"--hash=echo_app.dll", L"--count-files"}, firstOptions);
    });
    // The main module is written after the marker: from then on the folder is the first run's.
    bool unpacked = false;
    for (int wait = 0; wait < 1200 && !unpacked; ++wait) {
        unpacked = pathExists(fixed + L"\\echo_app.dll");
        if (!unpacked) Sleep(50);
    }
    PackedRun second = unpacked ? run({L"--exit=0"}) : PackedRun{};
    SetEvent(release);
    firstRun.join();
    CloseHandle(release);
    ASSERT_TRUE(unpacked) << first.process.standardError;

    EXPECT_EQ(second.process.exitCode, 2u);
    EXPECT_EQ(second.process.standardError, "Error, target directory '" + toUtf8(fixed) + inUse);
    EXPECT_FALSE(second.has("module"));
    ASSERT_EQ(first.process.exitCode, 0u) << first.process.standardError;
    EXPECT_EQ(first["stdin"], "go");
    EXPECT_EQ(first["files"], "1");
    EXPECT_FALSE(pathExists(fixed));
    // The same module, unpacked by a run alone.
    PackedRun alone = run({L"--hash=echo_app.dll"});
    EXPECT_EQ(alone.process.exitCode, 0u) << alone.process.standardError;
    EXPECT_EQ(first["hash.echo_app.dll"], alone["hash.echo_app.dll"]);
    EXPECT_NE(alone["hash.echo_app.dll"], "(cannot open)");
}

}  // namespace
