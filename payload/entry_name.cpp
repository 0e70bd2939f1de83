#include "payload/entry_name.h"

bool isSafeEntryName(const wchar_t* name) {
    wchar_t previous = L'\\';  // a leading backslash makes an empty first component
    for (const wchar_t* unit = name;; ++unit) {
        bool endOfComponent = *unit == L'\\' || *unit == L'\0';
        if (endOfComponent && (previous == L'\\' || previous == L'.' || previous == L' ')) return false;
        if (*unit == L'\0') return true;
        if (*unit == L':' || *unit == L'/') return false;
        previous = *unit;
    }
}
