// A windowed program with a look of its own, as a toolchain leaves one: an
// icon group, a version resource and a manifest (look_program.rc). It is
// only packed and read back, never run.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
