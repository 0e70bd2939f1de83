#pragma once
// Constants fixed when a launcher executable is built. The packer writes the
// one instance, `buildSettings`, into the image's read-only data; the launcher
// only reads it.
#include <cstdint>

struct BuildSettings {
    const wchar_t* directorySpec;
    const wchar_t* companyName;
    const wchar_t* version;
    const wchar_t* fileVersion;
    const wchar_t* productVersion;
    // The magic "VXJ" followed by the decoder input (payloadSize bytes).
    const unsigned char* payloadBlock;
    uint64_t payloadSize;
};

extern "C" const BuildSettings buildSettings;
