// The library that tests/apps/linked_library.cpp imports.
extern "C" __declspec(dllexport) int linked_deeper_value() { return 41; }
