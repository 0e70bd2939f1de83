// A library with nothing of its own: the plugin and the inner library of the
// DLL search application, and the copies the tests plant around it.
extern "C" __declspec(dllexport) int library_value() { return 1; }
