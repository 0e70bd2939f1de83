// Prints a greeting, the packed text beside the module, and returns the
// number of arguments after the program name plus 40.
#include <cstdio>
#include <cwchar>
#include <string>

#include "onefile/run_code.h"

int run_code(int argc, wchar_t** argv, const wchar_t* mainModulePath) {
    std::wprintf(L"greeter: hello");
    for (int index = 1; index < argc; ++index) std::wprintf(L" [%ls]", argv[index]);
    std::wprintf(L"\n");
    std::wstring text = mainModulePath;
    text = text.substr(0, text.rfind(L'\\') + 1) + L"texts\\message.txt";
    if (std::FILE* file = _wfopen(text.c_str(), L"rb")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, file)) std::printf("greeter: message %s", line);
        std::fclose(file);
    }
    std::fflush(stdout);
    return 40 + argc - 1;
}
