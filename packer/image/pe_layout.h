#pragma once
// Offsets and values of the PE32+ format (the parts the packer reads or
// writes), and the little helpers every image writer needs.
#include <cstdint>

namespace pe {

inline constexpr uint16_t dosSignature = 0x5A4D;        // "MZ"
inline constexpr uint32_t dosPeHeaderOffsetField = 0x3C;
inline constexpr uint32_t peSignature = 0x00004550;      // "PE\0\0"
inline constexpr uint16_t machineAmd64 = 0x8664;
inline constexpr uint16_t machineI386 = 0x014C;
inline constexpr uint16_t machineArmNt = 0x01C4;
inline constexpr uint16_t machineArm64 = 0xAA64;
inline constexpr uint16_t optionalHeaderMagicPe32Plus = 0x20B;

// COFF file header, from the PE signature.
inline constexpr uint32_t machineField = 4;
inline constexpr uint32_t sectionCountField = 6;
inline constexpr uint32_t optionalHeaderSizeField = 20;
inline constexpr uint32_t characteristicsField = 22;
inline constexpr uint16_t fileIsDll = 0x2000;
inline constexpr uint32_t optionalHeaderStart = 24;

// PE32+ optional header, from its start.
inline constexpr uint32_t sizeOfCodeField = 4;
inline constexpr uint32_t sizeOfInitializedDataField = 8;
inline constexpr uint32_t imageBaseField = 24;
inline constexpr uint32_t sectionAlignmentField = 32;
inline constexpr uint32_t fileAlignmentField = 36;
inline constexpr uint32_t sizeOfImageField = 56;
inline constexpr uint32_t sizeOfHeadersField = 60;
inline constexpr uint32_t checksumField = 64;
inline constexpr uint32_t subsystemField = 68;  // the same in PE32 and PE32+
inline constexpr uint32_t directoryCountField = 108;
inline constexpr uint32_t directoriesStart = 112;
inline constexpr uint32_t directoryCount = 16;
inline constexpr uint32_t directoryEntrySize = 8;

inline constexpr uint16_t subsystemWindowsGui = 2;
inline constexpr uint16_t subsystemWindowsConsole = 3;

enum Directory : uint32_t { exportTable = 0, importTable = 1, resourceTable = 2, exceptionTable = 3,
                            certificateTable = 4, baseRelocationTable = 5, debugData = 6, delayImportTable = 13 };

// The export directory, the import and delay-import descriptors.
inline constexpr uint32_t exportNameCountField = 24;
inline constexpr uint32_t exportNamesField = 32;
inline constexpr uint32_t importDescriptorSize = 20;
inline constexpr uint32_t importNameField = 12;
inline constexpr uint32_t delayImportDescriptorSize = 32;
inline constexpr uint32_t delayImportNameField = 4;
inline constexpr uint32_t delayImportAddressesAreRvas = 1;  // attributes bit 0; else virtual addresses

// Section headers.
inline constexpr uint32_t sectionHeaderSize = 40;
inline constexpr uint32_t sectionNameSize = 8;
inline constexpr uint32_t sectionVirtualSizeField = 8;
inline constexpr uint32_t sectionVirtualAddressField = 12;
inline constexpr uint32_t sectionRawSizeField = 16;
inline constexpr uint32_t sectionRawOffsetField = 20;
inline constexpr uint32_t sectionCharacteristicsField = 36;

inline constexpr uint32_t sectionContainsCode = 0x00000020;
inline constexpr uint32_t sectionContainsInitializedData = 0x00000040;
inline constexpr uint32_t sectionReadable = 0x40000000;

// Base relocation blocks: page RVA, block size, then 16-bit entries whose
// top four bits are the type.
inline constexpr uint32_t relocationBlockHeaderSize = 8;
inline constexpr uint16_t relocationAbsolute = 0;  // padding
inline constexpr uint16_t relocationDir64 = 10;

inline constexpr uint32_t smallestFileAlignment = 512;

constexpr uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace pe
