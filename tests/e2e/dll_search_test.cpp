// Where the libraries an application loads by name come from, in both unpack
// modes (tests/apps/dll_search/app.cpp): its unpacked folder and the system
// folder, never the executable's folder, the current directory or PATH. Each
// of these holds copies of a foreign library under the names the application
// loads, as a Downloads folder holds whatever was saved there.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "e2e/packed_run.h"

namespace {

std::wstring lowerCase(std::wstring text) {
    for (wchar_t& unit : text) unit = static_cast<wchar_t>(towlower(unit));
    return text;
}

std::wstring folderOf(const std::string& path) {
    std::wstring wide = fromUtf8(path);
    return lowerCase(wide.substr(0, wide.rfind(L'\\')));
}

bool plant(const std::wstring& folder, std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names) {
        if (!CopyFileW(testProgram(L"planted.dll").c_str(), (folder + L"\\" + name).c_str(), FALSE)) return false;
    }
    return true;
}

enum class From { unpacked, system, nowhere };

TEST(DllSearch, LoadsByNameComeFromTheUnpackedFolderAndTheSystemOnly) {
    const std::wstring scratch = makeScratchDirectory(L"dll_search");
    ASSERT_FALSE(scratch.empty());
    const std::wstring beside = scratch + L"\\downloads", current = scratch + L"\\current",
                       onPath = scratch + L"\\on_path", temp = scratch + L"\\temp";
    for (const std::wstring& folder : {beside, current, onPath, temp}) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    // Every name the application loads lies in each folder it must not search,
    // beside the one found only there.
    const auto packedNames = {L"search_plugin.dll", L"search_outer.dll", L"search_inner.dll",
                              L"search_delayed.dll", L"version.dll"};
    for (const std::wstring& folder : {beside, current, onPath}) {
        ASSERT_TRUE(plant(folder, packedNames));
    }
    ASSERT_TRUE(plant(beside, {L"search_beside.dll"}));
    ASSERT_TRUE(plant(current, {L"search_current.dll"}));
    ASSERT_TRUE(plant(onPath, {L"search_path.dll"}));

    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    wchar_t path[32767];
    DWORD pathLength = GetEnvironmentVariableW(L"PATH", path, 32767);
    ASSERT_LT(pathLength, 32767u);
    ProcessOptions options{.currentDirectory = current};
    useTempDirectory(options, temp);
    options.setVariables[L"PATH"] = onPath + L";" + path;

    const struct {
        const char* key;
        From from;
    } loads[] = {
        {"plugin", From::unpacked}, {"outer", From::unpacked}, {"inner", From::unpacked},
        {"delayed", From::unpacked}, {"beside", From::nowhere}, {"current", From::nowhere},
        {"path", From::nowhere},     {"system", From::system},
    };
    for (const wchar_t* program : {L"dll_search.exe", L"dll_search_once.exe"}) {
        SCOPED_TRACE(toUtf8(program));
        const std::wstring executable = beside + L"\\" + program;
        ASSERT_TRUE(CopyFileW(testProgram(program).c_str(), executable.c_str(), FALSE));
        PackedRun run = runCommandLine(quoteArgument(executable), options);
        ASSERT_EQ(run.process.exitCode, 0u) << run.process.standardOutput << run.process.standardError;
        const std::wstring unpacked = folderOf(run["module"]);
        ASSERT_EQ(unpacked.rfind(lowerCase(temp), 0), 0u) << run["module"];
        for (const auto& load : loads) {
            SCOPED_TRACE(load.key);
            const std::string& found = run[load.key];
            switch (load.from) {
                case From::unpacked: EXPECT_EQ(folderOf(found), unpacked) << found; break;
                case From::system: EXPECT_EQ(folderOf(found), lowerCase(system)) << found; break;
                case From::nowhere: EXPECT_EQ(found, "not loaded 126"); break;
            }
        }
    }
    EXPECT_TRUE(removeTree(scratch));
}

}  // namespace
