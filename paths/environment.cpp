#include "paths/environment.h"

#include <windows.h>

#include <cwchar>

#include "core/bounded_copy.h"

namespace {

struct WideName {
    wchar_t units[environmentNameCapacity] = {};
};

WideName widenName(const char* name) {
    WideName wide;
    appendNarrowBounded(wide.units, environmentNameCapacity, name);
    return wide;
}

}  // namespace

wchar_t* getEnvironmentValue(const char* name) {
    static wchar_t value[environmentValueCapacity];
    WideName wide = widenName(name);
    DWORD length = GetEnvironmentVariableW(wide.units, value, environmentValueCapacity);
    if (length == 0 || length >= environmentValueCapacity) return nullptr;
    return _wcsdup(value);
}

bool setEnvironmentValue(const char* name, const wchar_t* value) {
    WideName wide = widenName(name);
    return SetEnvironmentVariableW(wide.units, value) != FALSE;
}
