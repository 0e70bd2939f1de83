// Build constants for the test programs that link the launcher's code
// directly. Their payload is only the magic: no test of theirs reads it.
#include "build/build_settings.h"

namespace {
const unsigned char testPayloadBlock[] = {'V', 'X', 'J'};
}

extern "C" const BuildSettings buildSettings = {
    L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}",
    L"Zolvex Test Company",
    L"1.1.1",
    L"1.1.1",
    L"1.1.1",
    L"",
    testPayloadBlock,
    0,
    0xEF46DB3751D8E999ull,  // XXH64 of no bytes
    unpackModeFresh,
};
