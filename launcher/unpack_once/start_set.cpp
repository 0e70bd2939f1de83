#include "launcher/unpack_once/start_set.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/error_exits.h"
#include "core/launcher_state.h"
#include "core/long_path.h"

namespace {

// What is read of an image at most: the loader refuses more sections, and
// no sound image imports from more libraries or under longer names.
constexpr uint32_t largestSectionCount = 96;
constexpr uint32_t largestImportCount = 4096;
constexpr size_t importNameCapacity = 256;

constexpr size_t dosHeaderSize = 64;
constexpr size_t newHeaderOffsetAt = 0x3C;
constexpr size_t fileHeaderSize = 24;  // the signature and the COFF header
constexpr size_t optionalHeaderCapacity = 240;
constexpr size_t sectionHeaderSize = 40;
constexpr size_t importDescriptorSize = 20;
constexpr size_t importDirectoryIndex = 1;
constexpr size_t dataDirectorySize = 8;

constexpr size_t pathCapacity = entryPathCapacity + longFormExtraUnits;

uint32_t takeBytes(const unsigned char* at, size_t count) {
    uint32_t value = 0;
    for (size_t index = count; index > 0; --index) value = (value << 8) | at[index - 1];
    return value;
}

// Reads up to `length` bytes at `offset`; how many it read.
DWORD readAt(HANDLE file, uint64_t offset, void* bytes, DWORD length) {
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return ReadFile(file, bytes, length, &read, &position) ? read : 0;
}

struct Image {
    HANDLE file;
    uint32_t sectionCount;
    unsigned char sections[largestSectionCount * sectionHeaderSize];
};

// Reads the headers of the image in `image.file`: true when they are sound,
// with the import directory's address (0 when it has none) in `imports`.
bool readHeaders(Image& image, uint32_t* imports) {
    unsigned char dosHeader[dosHeaderSize];
    if (readAt(image.file, 0, dosHeader, dosHeaderSize) != dosHeaderSize || dosHeader[0] != 'M' || dosHeader[1] != 'Z') {
        return false;
    }
    uint64_t fileHeaderAt = takeBytes(dosHeader + newHeaderOffsetAt, 4);
    unsigned char fileHeader[fileHeaderSize];
    if (readAt(image.file, fileHeaderAt, fileHeader, fileHeaderSize) != fileHeaderSize ||
        memcmp(fileHeader, "PE\0\0", 4) != 0) {
        return false;
    }
    image.sectionCount = takeBytes(fileHeader + 6, 2);
    uint32_t optionalSize = takeBytes(fileHeader + 20, 2);
    unsigned char optional[optionalHeaderCapacity];
    DWORD optionalRead = readAt(image.file, fileHeaderAt + fileHeaderSize, optional,
                                optionalSize < optionalHeaderCapacity ? optionalSize : optionalHeaderCapacity);
    // The data directories of PE32+ and of PE32, each behind their count.
    uint32_t magic = optionalRead >= 2 ? takeBytes(optional, 2) : 0;
    size_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
    size_t importEntryEnd = directories + (importDirectoryIndex + 1) * dataDirectorySize;
    if (directories == 0 || optionalRead < importEntryEnd ||
        takeBytes(optional + directories - 4, 4) <= importDirectoryIndex) {
        return false;
    }
    *imports = takeBytes(optional + directories + importDirectoryIndex * dataDirectorySize, 4);
    if (image.sectionCount > largestSectionCount) return false;
    DWORD tableSize = image.sectionCount * sectionHeaderSize;
    return readAt(image.file, fileHeaderAt + fileHeaderSize + optionalSize, image.sections, tableSize) == tableSize;
}

// Where the byte at `address` lies in the file: within a section's data.
bool fileOffsetOf(const Image& image, uint32_t address, uint64_t* offset) {
    for (uint32_t index = 0; index < image.sectionCount; ++index) {
        const unsigned char* section = image.sections + index * sectionHeaderSize;
        uint32_t start = takeBytes(section + 12, 4);
        uint32_t dataSize = takeBytes(section + 16, 4);
        if (address >= start && address - start < dataSize) {
            *offset = static_cast<uint64_t>(takeBytes(section + 20, 4)) + (address - start);
            return true;
        }
    }
    return false;
}

// The files of the folder and the search through them.
struct Search {
    const wchar_t* const* names;
    size_t* lengths;
    size_t count;
    size_t mainFolderLength;  // the main module's folder with its backslash; 0 at the top
    const wchar_t* mainModuleName;
    bool* inStartSet;
    size_t* found;  // in the order found; the first ones are searched through first
    size_t foundCount;
};

// The file called `name` (`length` units) in `folder` units of the main
// module's name, as the loader compares names; `search.count` when none.
size_t fileNamed(const Search& search, size_t folder, const wchar_t* name, size_t length) {
    for (size_t index = 0; index < search.count; ++index) {
        const wchar_t* candidate = search.names[index];
        if (search.lengths[index] != folder + length) continue;
        bool sameFolder = folder == 0 || CompareStringOrdinal(candidate, static_cast<int>(folder), search.mainModuleName,
                                                              static_cast<int>(folder), TRUE) == CSTR_EQUAL;
        if (sameFolder && CompareStringOrdinal(candidate + folder, static_cast<int>(length), name,
                                               static_cast<int>(length), TRUE) == CSTR_EQUAL) {
            return index;
        }
    }
    return search.count;
}

// Adds the library the image imports as `importName`, when the folder has it.
void addLibrary(Search& search, const char* importName) {
    wchar_t name[importNameCapacity];
    int length = MultiByteToWideChar(CP_ACP, 0, importName, -1, name, importNameCapacity);
    if (length <= 1) return;
    size_t units = static_cast<size_t>(length - 1);
    size_t file = fileNamed(search, search.mainFolderLength, name, units);
    if (file == search.count && search.mainFolderLength > 0) file = fileNamed(search, 0, name, units);
    if (file == search.count || search.inStartSet[file]) return;
    search.inStartSet[file] = true;
    search.found[search.foundCount++] = file;
}

// Adds the libraries that the image in `image.file` imports, as far as it is sound.
void addImportsOf(Search& search, Image& image) {
    uint32_t imports = 0;
    if (!readHeaders(image, &imports) || imports == 0) return;
    for (uint32_t index = 0; index < largestImportCount; ++index) {
        unsigned char descriptor[importDescriptorSize];
        uint64_t offset = 0;
        if (!fileOffsetOf(image, imports + index * importDescriptorSize, &offset) ||
            readAt(image.file, offset, descriptor, importDescriptorSize) != importDescriptorSize) {
            return;
        }
        // The loader's own end of the list: no name or no address table.
        uint32_t nameAddress = takeBytes(descriptor + 12, 4);
        if (nameAddress == 0 || takeBytes(descriptor + 16, 4) == 0) return;
        char name[importNameCapacity];
        DWORD read = 0;
        if (fileOffsetOf(image, nameAddress, &offset)) read = readAt(image.file, offset, name, importNameCapacity);
        if (memchr(name, '\0', read) == nullptr) return;
        addLibrary(search, name);
    }
}

}  // namespace

void findStartSet(const wchar_t* folder, const wchar_t* const* names, size_t count, size_t mainModule,
                  bool* inStartSet) {
    if (mainModule >= count) return;
    Search search = {names, nullptr, count, 0, names[mainModule], inStartSet, nullptr, 0};
    search.lengths = static_cast<size_t*>(allocateOrExit(count * sizeof(size_t)));
    search.found = static_cast<size_t*>(allocateOrExit(count * sizeof(size_t)));
    for (size_t index = 0; index < count; ++index) search.lengths[index] = wcslen(names[index]);
    const wchar_t* lastBackslash = wcsrchr(search.mainModuleName, L'\\');
    if (lastBackslash != nullptr) search.mainFolderLength = static_cast<size_t>(lastBackslash - search.mainModuleName) + 1;
    inStartSet[mainModule] = true;
    search.found[search.foundCount++] = mainModule;
    // Each file is searched through once: the list only grows, up to `count`.
    Image image;
    for (size_t next = 0; next < search.foundCount; ++next) {
        wchar_t path[pathCapacity];
        if (!writeLongPathFormJoined(path, pathCapacity, folder, names[search.found[next]])) continue;
        image.file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (image.file == INVALID_HANDLE_VALUE) continue;
        addImportsOf(search, image);
        CloseHandle(image.file);
    }
    free(search.found);
    free(search.lengths);
}
