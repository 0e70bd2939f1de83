// The folders a run makes for the application, read back from inside the
// application. On Windows they take a protected DACL of the user and SYSTEM
// alone, which nothing above them adds to; Wine keeps the access entries a
// folder is given (from them, its file modes) but neither the protected flag
// nor a label, and files take no entries from their folder, so what is read
// back here are the folders' entries, standing for what Windows keeps and
// passes on to every file inside: nobody else is granted anything, while a
// folder made the system's default way grants Everyone read access.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/packed_run.h"

namespace {

// Groups that take in other users: Everyone, Users, Authenticated Users, Interactive.
bool grantsOthers(const std::string& sddl) {
    for (const char* group : {";;;WD)", ";;;BU)", ";;;AU)", ";;;IU)"}) {
        if (sddl.find(group) != std::string::npos) return true;
    }
    return false;
}

TEST(FolderSecurity, UnpackedFoldersGrantNothingToOthers) {
    const std::wstring scratch = makeScratchDirectory(L"security");
    ASSERT_FALSE(scratch.empty());
    ProcessOptions options;
    useTempDirectory(options, scratch);
    // The default mode's target; the unpack-once cache folder (the private
    // folder renamed into place) and the two folders the run made above it.
    const struct {
        const wchar_t* program;
        std::vector<std::wstring> entries;
    } cases[] = {
        {L"echo.exe", {L".", L"sub"}},
        {L"echo_once.exe", {L".", L"sub", L"..", L"..\\.."}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(toUtf8(test.program));
        std::vector<std::wstring> arguments;
        for (const std::wstring& entry : test.entries) arguments.push_back(L"--security=" + entry);
        PackedRun run = runPacked(test.program, arguments, options);
        ASSERT_EQ(run.process.exitCode, 0u) << run.process.standardError;
        for (const std::wstring& entry : test.entries) {
            const std::string& sddl = run["security." + toUtf8(entry)];
            EXPECT_EQ(sddl.rfind("D:", 0), 0u) << toUtf8(entry) << ": " << sddl;
            EXPECT_NE(sddl.find(";;;SY)"), std::string::npos) << toUtf8(entry) << ": " << sddl;
            EXPECT_FALSE(grantsOthers(sddl)) << toUtf8(entry) << ": " << sddl;
        }
    }
    EXPECT_TRUE(removeTree(scratch));
}

}  // namespace
