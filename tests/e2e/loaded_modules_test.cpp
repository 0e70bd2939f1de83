// The launcher's process that waits for the application, or runs it in the
// unpack-once mode, loads no window library: a console process that has
// USER32 or GDI32 loaded gets no log-off or shut-down event, and SHELL32
// loads both. Nor does it load ADVAPI32, whose loading (with the two
// libraries it brings) each start would pay. The main module
// (tests/apps/module_list_app.cpp) lists that process's modules while it runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "e2e/packed_run.h"

namespace {

std::set<std::string> modulesOf(const PackedRun& run) {
    std::set<std::string> modules;
    std::istringstream names(run["modules"]);
    for (std::string name; std::getline(names, name, ',');) modules.insert(name);
    return modules;
}

TEST(LoadedModules, LaunchersProcessHasNoWindowLibrary) {
    const std::wstring scratch = makeScratchDirectory(L"modules");
    ASSERT_FALSE(scratch.empty());
    ProcessOptions unpackOnce;
    useTempDirectory(unpackOnce, scratch);
    const struct {
        const wchar_t* program;
        bool runsInTheLaunchersProcess;
        ProcessOptions options;
    } cases[] = {
        {L"module_list.exe", false, {}},
        {L"module_list_home.exe", false, {}},
        {L"module_list_cache.exe", false, {}},
        {L"module_list_once.exe", true, unpackOnce},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(toUtf8(test.program));
        PackedRun run = runPacked(test.program, {}, test.options);
        ASSERT_EQ(run.process.exitCode, 0u) << run.process.standardError;
        EXPECT_EQ(run["listed"], std::to_string(run.process.processId));
        EXPECT_EQ(run["self"] == run["listed"], test.runsInTheLaunchersProcess);
        const std::set<std::string> modules = modulesOf(run);
        // The list is the launcher's: its own imports are there, and the
        // application's module only where it runs in the same process.
        for (const char* library : {"kernel32.dll", "msvcrt.dll"}) {
            EXPECT_EQ(modules.count(library), 1u) << library << " in " << run["modules"];
        }
        EXPECT_EQ(modules.count("module_list_app.dll"), test.runsInTheLaunchersProcess ? 1u : 0u) << run["modules"];
        for (const char* library : {"user32.dll", "gdi32.dll", "shell32.dll", "advapi32.dll"}) {
            EXPECT_EQ(modules.count(library), 0u) << library << " in " << run["modules"];
        }
    }
    EXPECT_TRUE(removeTree(scratch));
}

}  // namespace
