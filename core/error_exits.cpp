#include "core/error_exits.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

void failWithMessage(const char* message) {
    puts(message);
    exit(2);
}

void failSpecExpansion(const wchar_t* directoryTemplate) {
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", directoryTemplate);
    fflush(stderr);
    abort();
}

void removeTrailingLineBreaks(char* text, unsigned long length) {
    for (unsigned long index = length; index > 0; --index) {
        char& character = text[index - 1];
        if (character != '\r' && character != '\n') break;
        character = '\0';
    }
}

const char* describeSystemError(unsigned long errorCode) {
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, errorCode, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<char*>(&text), 0, nullptr);
    // Without a text the line still carries the message and the code.
    if (length == 0 || text == nullptr) return "";
    removeTrailingLineBreaks(text, length);
    return text;  // the process ends right after; the buffer is not released
}

void failWithSystemError(const char* message, unsigned long errorCode) {
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(errorCode),
            describeSystemError(errorCode));
    exit(2);
}
