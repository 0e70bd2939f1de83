#include "host/platform.h"

#include <io.h>
#include <windows.h>
#include <shellapi.h>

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
