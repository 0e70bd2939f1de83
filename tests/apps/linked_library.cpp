// The library that tests/apps/linked_app.cpp imports; it imports another.
extern "C" __declspec(dllimport) int linked_deeper_value();

extern "C" __declspec(dllexport) int linked_value() { return linked_deeper_value() + 1; }
