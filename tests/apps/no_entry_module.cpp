// A main module that exports no run_code.
extern "C" __declspec(dllexport) int something_else() { return 1; }
