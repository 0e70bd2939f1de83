/*
 * Starts a program with chosen environment, handles and folder, and collects its output and exit
 * code, next to helpers for the files such runs work on. runProcess repeats runProcessOnce when a
 * launcher under Wine reports that its child was lost, and startProcess repeats a failed
 * CreateProcessW there, so one run can pass through two layers of attempts. Output is gathered by
 * two threads while the process runs, and its line ends are folded before anyone looks at it. Most
 * file helpers report failure through an empty, zero or false result.
 */
#include "support/process_runner.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

// Takes this process's variables, applies the removals and then the settings, so a name in both
// lists ends up set. The map ignores case, as Windows does: setting PATH replaces an inherited
// Path. It also yields the names in the sorted order expected of an environment block.
std::vector<wchar_t> environmentBlock(const ProcessOptions& options) {
    std::map<std::wstring, std::wstring, decltype([](const std::wstring& a, const std::wstring& b) {
                 return _wcsicmp(a.c_str(), b.c_str()) < 0;
             })>
        variables;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        // The search begins at 1 because Windows keeps entries whose name itself starts with an
        // equals sign: "=C:=C:\work" is split into "=C:" and "C:\work".
        size_t equals = text.find(L'=', 1);
        if (equals == std::wstring::npos) continue;
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(own);
    for (const auto& name : options.removeVariables) variables.erase(name);
    for (const auto& [name, value] : options.setVariables) variables[name] = value;
    std::vector<wchar_t> block;
    for (const auto& [name, value] : variables) {
        std::wstring entry = name + L"=" + value;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    // Each entry has its own terminator; this further zero ends the block.
    block.push_back(L'\0');
    return block;
}

// Runs on a thread of its own until the last write end of the pipe is closed. Until that thread is
// joined, the string belongs to it.
void drain(HANDLE pipe, std::string* into) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) into->append(buffer, read);
}

// Works in place, which is possible because out never gets ahead of in. "a\r\nb" becomes "a\nb",
// while a carriage return without a newline stays.
void foldLineEnds(std::string& text) {
    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
}

ProcessResult runProcessOnce(const std::wstring& commandLine, const ProcessOptions& options) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite, inRead, inWrite;
    CreatePipe(&outRead, &outWrite, &inheritable, 0);
    CreatePipe(&errRead, &errWrite, &inheritable, 0);
    CreatePipe(&inRead, &inWrite, &inheritable, 0);
    // The ends kept here must not be inherited. A child holding a copy of inWrite would keep its
    // own input open and never see it end.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    // The file takes the place of the output pipe. The pipe still exists but nobody writes to it,
    // so standardOutput stays empty.
    if (!options.standardOutputFile.empty()) {
        startup.hStdOutput = CreateFileW(options.standardOutputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                         &inheritable, CREATE_ALWAYS, 0, nullptr);
    }
    startup.hStdError = errWrite;
    if (options.withoutStandardHandles) {
        // The file's handle is closed here because the next line overwrites the only copy of it.
        if (startup.hStdOutput != outWrite) CloseHandle(startup.hStdOutput);
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
    }
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> environment = environmentBlock(options);
    ProcessResult result;
    const BOOL started = startProcess(options.applicationName.empty() ? nullptr : options.applicationName.c_str(),
                                      commandLine, TRUE, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                      options.currentDirectory.empty() ? nullptr : options.currentDirectory.c_str(),
                                      &startup, &process);
    // Saved at once, since the CloseHandle calls below may change the last error.
    const DWORD startError = GetLastError();
    if (startup.hStdOutput != outWrite) CloseHandle(startup.hStdOutput);
    // These copies must go before the reading starts: while this process holds a write end, drain
    // would never see the end of the output.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(inRead);
    // No reader thread exists yet, so closing the remaining pipe ends is all the cleanup. The
    // caller sees exit code 0xFFFFFFFF and the reason in standardError.
    if (!started) {
        result.exitCode = static_cast<DWORD>(-1);
        result.standardError = "CreateProcessW failed: " + std::to_string(startError);
        CloseHandle(outRead);
        CloseHandle(errRead);
        CloseHandle(inWrite);
        return result;
    }
    result.processId = process.dwProcessId;
    // Both pipes are emptied at the same time and before any input is written. Otherwise a child
    // could block on a full pipe while this side waits for something else.
    std::thread outReader(drain, outRead, &result.standardOutput);
    std::thread errReader(drain, errRead, &result.standardError);
    if (!options.standardInput.empty()) {
        DWORD written = 0;
        WriteFile(inWrite, options.standardInput.data(), static_cast<DWORD>(options.standardInput.size()),
                  &written, nullptr);
    }
    // Keeps the child's input open until the event is signalled, or for timeoutMs at most. The
    // wait for the process then starts a timeout of its own.
    if (options.keepStandardInputOpenUntil != nullptr) {
        WaitForSingleObject(options.keepStandardInputOpenUntil, options.timeoutMs);
    }
    // Closing the write end is what tells the child that its input has ended.
    CloseHandle(inWrite);
    if (WaitForSingleObject(process.hProcess, options.timeoutMs) != WAIT_OBJECT_0) {
        result.timedOut = true;
        TerminateProcess(process.hProcess, 0xDEAD);
        // TerminateProcess only requests the end, so the exit code is read after the process is
        // really gone; it is then normally 0xDEAD.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    // The strings may be touched only after these joins. They return once no process holds a write
    // end any more, which includes children that inherited one.
    outReader.join();
    errReader.join();
    foldLineEnds(result.standardOutput);
    foldLineEnds(result.standardError);
    CloseHandle(outRead);
    CloseHandle(errRead);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

}  // namespace

BOOL startProcess(const wchar_t* applicationName, const std::wstring& commandLine, BOOL inheritHandles, DWORD flags,
                  void* environment, const wchar_t* currentDirectory, STARTUPINFOW* startup,
                  PROCESS_INFORMATION* process) {
    for (int attempt = 1;; ++attempt) {
        // CreateProcessW may write into its command line, so each attempt gets a fresh copy.
        std::wstring mutableCommandLine = commandLine;
        if (CreateProcessW(applicationName, mutableCommandLine.data(), nullptr, nullptr, inheritHandles, flags,
                           environment, currentDirectory, startup, process)) {
            return TRUE;
        }
        const DWORD error = GetLastError();
        // Outside Wine the first failure is final. Under Wine the pauses grow by 200 ms per
        // attempt: 200, 400, 600 and so on.
        if (attempt == lostStartAttempts || !runningUnderWine()) {
            // Puts the error of CreateProcessW back, because the check for Wine calls the system
            // too and callers read GetLastError.
            SetLastError(error);
            return FALSE;
        }
        Sleep(200 * attempt);
    }
}

ProcessResult runProcess(const std::wstring& commandLine, const ProcessOptions& options) {
    // A run in which a launcher lost its child's start is made again, as a
    // start that Wine lost is: that launcher ran nothing of its application
    // and removed what it had written. The test's own output tells of it.
    for (int attempt = 1;; ++attempt) {
        ProcessResult result = runProcessOnce(commandLine, options);
        bool lost = launcherLostItsChild(result.standardError);
        // The last attempt is returned even if the child was lost again, so the test then sees
        // that failure.
        if (attempt == lostStartAttempts || !runningUnderWine() || !lost) return result;
        fprintf(stderr, "Wine lost the start of a launcher's child (attempt %d of %d), running again:\n%s", attempt,
                lostStartAttempts, result.standardError.c_str());
        // Runs only between two attempts, giving the test a chance to restore what the lost run
        // may have changed.
        if (options.beforeAgain) options.beforeAgain();
    }
}

std::wstring quoteArgument(const std::wstring& argument) {
    // An empty argument must be quoted as well, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        // The backslashes held back are written now. Before a quotation mark they are doubled and
        // one more escapes the mark, so one backslash becomes three; before other characters their
        // number is unchanged.
        quoted.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(unit);
    }
    // Doubled because the closing mark follows; an odd number would escape it.
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring testBinaryDirectory() {
    wchar_t path[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring directory = path;
    return directory.substr(0, directory.rfind(L'\\'));
}

std::string toUtf8(const std::wstring& text) {
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures, the second fills. With an explicit length no terminator is
    // counted, and zeros inside the text are kept.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring fromUtf8(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// The process id separates processes running at once, the counter separates calls within one. A
// folder left by an earlier process with the same id is skipped by counting on; another error
// gives an empty path.
std::wstring makeScratchDirectory(const std::wstring& hint) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    static unsigned counter = 0;
    for (;;) {
        std::wstring path = std::wstring(temp) + L"onefile-test-" + hint + L"-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
}

namespace {

// Removes a tree file by file through the long-path form of its name.
void removeTreeByHand(const std::wstring& longPath) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((longPath + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            // Following these two entries would recurse into the same folder or climb to its
            // parent.
            if (name == L"." || name == L"..") continue;
            std::wstring child = longPath + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // The contents go first, since RemoveDirectoryW removes only empty folders.
                removeTreeByHand(child);
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &entry));
        // The search has to be closed before the folder is removed, because its open handle would
        // hold the folder.
        FindClose(search);
    }
    RemoveDirectoryW(longPath.c_str());
}

}  // namespace

// Adds nested folders of at most 60 units, within the limit for one name. The backslash is not
// counted in the part, so the result has the wanted length or one unit more: from 100 to 200 it
// goes 161, then 161 + 1 + 39 = 201. The long-path prefix lets it pass the usual path limit but is
// not part of the returned path.
std::wstring makeFolderOfLength(const std::wstring& base, size_t length, wchar_t unit) {
    std::wstring folder = base;
    while (folder.size() < length) {
        folder += L"\\" + std::wstring(std::min<size_t>(60, length - folder.size()), unit);
        if (!CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) return L"";
    }
    return folder;
}

bool removeTree(const std::wstring& path) {
    // Only full paths below the temporary directory: an empty or relative path
    // would make the delete request name the current directory.
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // A path no longer than the temporary directory's is refused too, so that directory itself
    // cannot be removed.
    if (path.size() <= wcslen(temp) || _wcsnicmp(path.c_str(), temp, wcslen(temp)) != 0) return false;
    // Not the shell's delete request: past 260 units it can lose track of a
    // path and go on in the current directory.
    removeTreeByHand(L"\\\\?\\" + path);
    // The answer comes from looking again, so a tree that was never there also counts as removed.
    return !pathExists(path);
}

bool pathExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file that cannot be opened gives the same empty string as an empty one. Sharing for writing
// lets it read a file that another process is still writing, if that process shares it for
// reading.
std::string readWholeFile(const std::wstring& path) {
    std::string content;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    char buffer[4096];
    DWORD read = 0;
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return content;
}

// Joins the two halves of the FILETIME into one number of 100 ns steps, which can be compared
// directly. Zero means the file could not be queried.
uint64_t lastWriteTimeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

bool setLastWriteTime(const std::wstring& path, uint64_t time) {
    // The backup flag is what allows a folder to be opened, so its time can be set as well.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME written{DWORD(time), DWORD(time >> 32)};
    // The null pointers leave the creation and access times as they are.
    bool set = SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    return set;
}

// Replaces an existing file. The length passes through a DWORD, so the content must stay below 4
// GiB.
bool writeWholeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                 written == bytes.size();
    CloseHandle(file);
    return whole;
}

// A folder that cannot be searched looks the same as an empty one. Names come in the order the
// file system gives, so callers who need a fixed order must sort.
std::vector<std::wstring> directoryEntries(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((L"\\\\?\\" + directory + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already delivered the first entry, hence the test at the end of the loop.
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

bool launcherLostItsChild(const std::string& standardError) {
    constexpr char lost[] = "Error, couldn't launch child ([Error 1359] ";
    for (size_t at = standardError.find(lost); at != std::string::npos; at = standardError.find(lost, at + 1)) {
        // Only a message at the start of a line counts; the same words later in a line, as when
        // output is quoted, do not cause another run.
        if (at == 0 || standardError[at - 1] == '\n') return true;
    }
    return false;
}

bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one of Windows does not.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Also answers false when the token cannot be opened or queried.
bool isProcessElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                    elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}
