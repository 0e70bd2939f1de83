// The main module of the README's CMake example: it reads the two packed
// files the example names and returns 7 when both are there.
#include <cstdio>
#include <string>

#include "onefile/run_code.h"

namespace {

bool readable(const std::wstring& path) {
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

}  // namespace

int run_code(int, wchar_t**, const wchar_t* mainModulePath) {
    std::wstring folder = mainModulePath;
    folder = folder.substr(0, folder.rfind(L'\\') + 1);
    bool extra = readable(folder + L"extra.dat");
    bool asset = readable(folder + L"greeting.txt");
    std::printf("my_tool: extra.dat %s, greeting.txt %s\n", extra ? "packed" : "missing", asset ? "packed" : "missing");
    std::fflush(stdout);
    return extra && asset ? 7 : 1;
}
