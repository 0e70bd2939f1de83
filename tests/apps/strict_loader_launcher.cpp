// The launcher as it is packed, with LoadLibraryExW replaced at link time so
// that its load of the main module import_provider_app.dll fails with
// ERROR_PROC_NOT_FOUND, as it does on Windows when an import names a function
// that its library does not export. Wine loads such a module and binds the
// import to a stub that ends the process when it is called. Every other load
// is the system's.
#include "launcher/wmain.cpp"

#include <windows.h>

#include <cwchar>

namespace {

HMODULE WINAPI loadAsWindowsDoes(LPCWSTR path, HANDLE file, DWORD flags) {
    const wchar_t* name = wcsrchr(path, L'\\');
    if (name != nullptr && _wcsicmp(name + 1, L"import_provider_app.dll") == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    using Load = decltype(&LoadLibraryExW);
    auto load = reinterpret_cast<Load>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryExW")));
    return load(path, file, flags);
}

}  // namespace

// The launcher calls it through its import slot; defined here, the slot is
// never taken from KERNEL32's import library.
extern "C" decltype(&LoadLibraryExW) loadLibrarySlot __asm__("__imp_LoadLibraryExW");
decltype(&LoadLibraryExW) loadLibrarySlot = loadAsWindowsDoes;
