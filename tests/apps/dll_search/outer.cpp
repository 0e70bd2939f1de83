// A library that imports another packed beside it (library.cpp, as search_inner.dll).
extern "C" __declspec(dllimport) int library_value();

extern "C" __declspec(dllexport) int outer_value() { return library_value() + 1; }
