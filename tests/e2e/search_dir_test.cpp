// Executables packed from a main module alone, with the DLLs it imports
// found by onefile-pack --search-dir (tests/CMakeLists.txt): they start.
#include <gtest/gtest.h>

#include "e2e/packed_run.h"

namespace {

TEST(SearchDir, FoundLibrariesAndTheirOwnImportsArePackedAndLoad) {
    for (const wchar_t* program : {L"linked_search.exe", L"runtime_search.exe"}) {
        PackedRun run = runPacked(program);
        EXPECT_EQ(run.process.exitCode, 0u) << run.process.standardError;
        EXPECT_EQ(run["value"], "42") << run.process.standardOutput;
    }
}

}  // namespace
