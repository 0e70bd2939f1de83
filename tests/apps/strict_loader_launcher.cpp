// The launcher as it is packed, with LoadLibraryExW replaced at link time so
// that its load of the main module fails with ERROR_PROC_NOT_FOUND, as it
// does on Windows when an import names a function that its library does not
// export. Wine loads such a module and binds the import to a stub that ends
// the process when it is called.
#include "launcher/wmain.cpp"

#include <windows.h>

namespace {

HMODULE WINAPI loadAsWindowsDoes(LPCWSTR, HANDLE, DWORD) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

}  // namespace

// The launcher calls it through its import slot; defined here, the slot is
// never taken from KERNEL32's import library.
extern "C" decltype(&LoadLibraryExW) loadLibrarySlot __asm__("__imp_LoadLibraryExW");
decltype(&LoadLibraryExW) loadLibrarySlot = loadAsWindowsDoes;
