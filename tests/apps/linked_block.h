#pragma once
// A payload block linked into a test launcher's image (LINKED_BLOCK names its
// file), and the build settings of a packed executable around it.
#include <cstdint>

#include "format/onefile_format.h"
#include "format/payload_hash.h"

extern "C" const unsigned char linkedBlock[];
extern "C" const unsigned char linkedBlockEnd[];

asm(".section .rdata,\"dr\"\n"
    ".globl linkedBlock\n"
    "linkedBlock:\n"
    ".incbin \"" LINKED_BLOCK "\"\n"
    ".globl linkedBlockEnd\n"
    "linkedBlockEnd:\n"
    ".text\n");

inline BuildSettings settingsAroundLinkedBlock(const wchar_t* directorySpec, const wchar_t* mainModuleName,
                                               uint64_t unpackMode) {
    uint64_t inputSize = static_cast<uint64_t>(linkedBlockEnd - linkedBlock) - payloadMagicSize;
    return {directorySpec, L"", L"1.1.1", L"1.1.1", L"1.1.1", mainModuleName,
            linkedBlock, inputSize, payloadHash(linkedBlock + payloadMagicSize, inputSize), unpackMode};
}
