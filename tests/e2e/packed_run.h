#pragma once
// Starting packed executables of the test build and reading the test
// application's "key=value" report.
#include <map>
#include <string>
#include <vector>

#include "support/process_runner.h"

struct PackedRun {
    ProcessResult process;
    std::map<std::string, std::string> report;  // the main module's lines

    const std::string& operator[](const std::string& key) const;
    bool has(const std::string& key) const { return report.count(key) > 0; }
};

// Full path of a packed executable (or other file) in the test binary directory.
std::wstring testProgram(const std::wstring& name);

// Starts the program (argument 0 is its full path) with `arguments`, each
// quoted for the command line.
PackedRun runPacked(const std::wstring& name, const std::vector<std::wstring>& arguments = {},
                    const ProcessOptions& options = {});

// Starts a raw command line and parses the report.
PackedRun runCommandLine(const std::wstring& commandLine, const ProcessOptions& options = {});

// Points {TEMP} of the programs started with `options` at `temp`.
void useTempDirectory(ProcessOptions& options, const std::wstring& temp);

// The target directory the main module ran in (its module path without the file name).
std::wstring targetDirectoryOf(const PackedRun& run);

// The onefile_* directories in the temporary directory.
std::vector<std::wstring> leftoverTargetDirectories();
