#pragma once
// Runs a Windows program as a child of the test, with its own standard
// streams, and collects what it printed and how it ended.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Output is kept as the program wrote it, except that the runtime's CR LF line
// ends are folded back into LF.
struct ProcessResult {
    DWORD exitCode = 0;
    DWORD processId = 0;
    std::string standardOutput;
    std::string standardError;
    bool timedOut = false;
};

struct ProcessOptions {
    // Changes to the test's own environment for the child.
    std::map<std::wstring, std::wstring> setVariables;
    std::vector<std::wstring> removeVariables;
    std::wstring currentDirectory;  // empty: the test's own
    std::wstring applicationName;   // empty: argument 0 of the command line names the program
    std::string standardInput;
    // When set, standard input stays open until this event is signalled (or
    // the time-out passes): a program that reads it to its end waits so long.
    HANDLE keepStandardInputOpenUntil = nullptr;
    std::wstring standardOutputFile;  // standard output goes to this file instead of a pipe
    // The program starts with no standard handles at all, as a windowed
    // program started from Explorer does; nothing is captured.
    bool withoutStandardHandles = false;
    DWORD timeoutMs = 60000;
    // Called before a run is made again because Wine lost a launcher's start
    // of its child (see runProcess), to undo what the lost run left that the
    // test counts.
    std::function<void()> beforeAgain;
};

// Starts `commandLine` (argument 0 names the program) and waits for it; a
// program that overruns the time-out is terminated and reported. Under Wine a
// start that Wine lost is made again, and so is a run in which a launcher
// lost its child's start.
ProcessResult runProcess(const std::wstring& commandLine, const ProcessOptions& options = {});

// How often a start, or a run, is made in all when Wine keeps losing it.
inline constexpr int lostStartAttempts = 5;

// CreateProcessW, made again after a pause when Wine lost the start: under
// load the call now and then fails (file not found, internal error) although
// everything is there. The program never ran, so nothing under test is
// retried. On failure GetLastError() tells the last attempt's error.
BOOL startProcess(const wchar_t* applicationName, const std::wstring& commandLine, BOOL inheritHandles, DWORD flags,
                  void* environment, const wchar_t* currentDirectory, STARTUPINFOW* startup,
                  PROCESS_INFORMATION* process);

// Quotes one argument so that the child's runtime splits it back unchanged.
std::wstring quoteArgument(const std::wstring& argument);

// The directory of the running test executable, without a trailing backslash.
std::wstring testBinaryDirectory();

// UTF-8 form of a wide string, for comparing with captured output.
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

// A fresh, empty directory under the test's temporary directory.
std::wstring makeScratchDirectory(const std::wstring& hint);

// Makes folders of up to 60 units each below `base` until the path has at
// least `length` units, through the long form; returns the path, or an empty
// one when a folder cannot be made.
std::wstring makeFolderOfLength(const std::wstring& base, size_t length, wchar_t unit);

// Removes a directory tree below the temporary directory; true when nothing
// is left. Any other path is refused.
bool removeTree(const std::wstring& path);

bool pathExists(const std::wstring& path);

// The whole content of a file, as far as written when another process still
// writes it; empty when it cannot be read.
std::string readWholeFile(const std::wstring& path);

// A file's last-write time, a FILETIME as one number; 0 when it cannot be read.
uint64_t lastWriteTimeOf(const std::wstring& path);

// Sets a file's last-write time (a FILETIME as one number); true when set.
bool setLastWriteTime(const std::wstring& path, uint64_t time);

// Writes `bytes` as the whole content of a file, made or replaced; true when all is written.
bool writeWholeFile(const std::wstring& path, const std::string& bytes);

// The names in a directory, without "." and ".."; empty when it cannot be read.
std::vector<std::wstring> directoryEntries(const std::wstring& directory);

// True when this process runs with an elevated token.
bool isProcessElevated();

// True when the tests run under Wine, whose limits differ from Windows' in places.
bool runningUnderWine();

// Wine loses a new process now and then in the launcher too: its own start
// of the child fails with ERROR_INTERNAL_ERROR, and it ends with this line on
// its error stream (a launcher that the program started says it on the same
// stream). Such a launcher ran nothing of its application and removed what it
// had written.
bool launcherLostItsChild(const std::string& standardError);
