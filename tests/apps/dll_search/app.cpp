// A main module that loads libraries by name from run_code, as applications
// load plugins, and reports where each came from:
//   module=PATH              its own path (UTF-8)
//   KEY=PATH                 the file a load by name took
//   KEY=not loaded ERROR     the load failed with ERROR
// for the keys
//   plugin    search_plugin.dll, packed beside it
//   outer     search_outer.dll, packed; it imports
//   inner     search_inner.dll, packed, which nothing else loads
//   beside    search_beside.dll, packed nowhere
//   current   search_current.dll, packed nowhere
//   path      search_path.dll, packed nowhere
//   system    version.dll, a system library
//   delayed   search_delayed.dll, packed, which this module imports delay-loaded
// and returns 0. The delay-loaded import comes last: when its load fails, the
// process ends with the delay-load fault.
#include <windows.h>

#include <cstdio>

#include "onefile/run_code.h"

extern "C" int delayed_value();

namespace {

void report(const char* key, HMODULE module, DWORD error) {
    wchar_t path[MAX_PATH * 4];
    char narrow[sizeof path * 3];
    DWORD length = module != nullptr ? GetModuleFileNameW(module, path, MAX_PATH * 4) : 0;
    if (length > 0 && length < MAX_PATH * 4 &&
        WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr) > 0) {
        printf("%s=%s\n", key, narrow);
    } else {
        printf("%s=not loaded %lu\n", key, module != nullptr ? GetLastError() : error);
    }
    fflush(stdout);
}

void load(const char* key, const wchar_t* name) {
    HMODULE module = LoadLibraryW(name);
    report(key, module, GetLastError());
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    report("module", GetModuleHandleW(L"dll_search_app.dll"), 0);
    load("plugin", L"search_plugin.dll");
    load("outer", L"search_outer.dll");
    report("inner", GetModuleHandleW(L"search_inner.dll"), GetLastError());
    load("beside", L"search_beside.dll");
    load("current", L"search_current.dll");
    load("path", L"search_path.dll");
    load("system", L"version.dll");
    if (delayed_value() != 7) return 4;
    report("delayed", GetModuleHandleW(L"search_delayed.dll"), GetLastError());
    return 0;
}
