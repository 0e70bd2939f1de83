// Carrying the application's own files from a damaged unpack-once folder over
// into the repaired one: what the new folder lacks moves, what it has stays.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/unpack_once/own_files.h"
#include "support/process_runner.h"

namespace {

void writeFile(const std::wstring& path, const char* text) {
    ASSERT_TRUE(writeWholeFile(path, text)) << toUtf8(path);
}

// Every file under `folder`, as relative names, sorted.
std::vector<std::wstring> filesUnder(const std::wstring& folder, const std::wstring& prefix = L"") {
    std::vector<std::wstring> files;
    for (const std::wstring& name : directoryEntries(folder)) {
        const std::wstring path = folder + L"\\" + name;
        if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
            for (const std::wstring& inner : filesUnder(path, prefix + name + L"\\")) files.push_back(inner);
        } else {
            files.push_back(prefix + name);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(OwnFiles, WhatTheRepairedFolderLacksIsCarriedOver) {
    const std::wstring scratch = makeScratchDirectory(L"carry");
    const std::wstring from = scratch + L"\\old";
    const std::wstring to = scratch + L"\\new";
    for (const std::wstring& folder : {from, to, from + L"\\sub", to + L"\\sub", from + L"\\logs", from + L"\\logs\\deep"}) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << toUtf8(folder);
    }
    // Packed files (in both, the old copy changed), and the application's own.
    for (const wchar_t* packed : {L"\\app.dll", L"\\sub\\data.txt", L"\\.onefile-complete"}) {
        writeFile(from + packed, "changed");
        writeFile(to + packed, "packed");
    }
    for (const wchar_t* own : {L"\\app.log", L"\\sub\\settings.ini", L"\\logs\\deep\\today.txt"}) {
        writeFile(from + own, "own");
    }
    EXPECT_TRUE(carryOverOwnFiles(from.c_str(), to.c_str()));
    EXPECT_EQ(filesUnder(to), (std::vector<std::wstring>{L".onefile-complete", L"app.dll", L"app.log",
                                                         L"logs\\deep\\today.txt", L"sub\\data.txt",
                                                         L"sub\\settings.ini"}));
    EXPECT_EQ(filesUnder(from), (std::vector<std::wstring>{L".onefile-complete", L"app.dll", L"sub\\data.txt"}));
    EXPECT_EQ(readWholeFile(to + L"\\app.dll"), "packed");
    EXPECT_EQ(readWholeFile(to + L"\\logs\\deep\\today.txt"), "own");
    removeTree(scratch);
}

}  // namespace
