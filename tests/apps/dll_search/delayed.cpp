// The library that the DLL search application imports delay-loaded.
extern "C" __declspec(dllexport) int delayed_value() { return 7; }
