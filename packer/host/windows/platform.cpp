#include "host/platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cwchar>

#include "base/utf.h"

namespace {

std::u16string_view units(const wchar_t* text) { return {reinterpret_cast<const char16_t*>(text), std::wcslen(text)}; }

}  // namespace

// The narrow argv holds the arguments in the ANSI code page, which cannot
// hold every name; the UTF-16 command line can.
std::vector<std::string> programArguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (!wide) return arguments;
    for (int index = 1; index < count; ++index) arguments.push_back(utf16ToUtf8(units(wide[index])));
    LocalFree(wide);
    return arguments;
}

ConsoleSession::ConsoleSession() {
    const UINT current = GetConsoleOutputCP();
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) savedCodePage = current;
}

ConsoleSession::~ConsoleSession() {
    // Nothing to do when there is no console or it had UTF-8 already.
    if (savedCodePage != 0) SetConsoleOutputCP(savedCodePage);
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wideMode;
    for (const char* c = mode; *c; ++c) wideMode += static_cast<wchar_t>(*c);
    return _wfopen(path.c_str(), wideMode.c_str());
}

// _isatty also holds for NUL and other character devices; only a console
// has a console mode.
// FILE_SHARE_DELETE lets an interrupt remove the file while it is open
// (host/windows/interrupt_cleanup.cpp).
std::FILE* createNewFile(const std::filesystem::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS ? EEXIST
                : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                : EACCES;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        DeleteFileW(path.c_str());  // ours: created just above
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (!file) {
        _close(descriptor);
        DeleteFileW(path.c_str());
    }
    return file;
}

bool seekFile(std::FILE* file, uint64_t offset) { return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0; }

bool seekFileEnd(std::FILE* file) { return _fseeki64(file, 0, SEEK_END) == 0; }

bool isTerminal(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::u16string upperCased(std::u16string_view name) {
    std::u16string upper(name);
    if (name.empty()) return upper;
    // Simple case mapping keeps the length; a surrogate pair may map to
    // another pair, so the surrogates are put back as they were.
    const int length = static_cast<int>(name.size());
    const int mapped = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<LPCWSTR>(name.data()),
                                     length, reinterpret_cast<LPWSTR>(upper.data()), length, nullptr, nullptr, 0);
    if (mapped != length) {
        upper = name;
        for (char16_t& unit : upper) {
            if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
        }
    }
    for (size_t index = 0; index < name.size(); ++index) {
        if (name[index] >= 0xD800 && name[index] <= 0xDFFF) upper[index] = name[index];
    }
    return upper;
}
