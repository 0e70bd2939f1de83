#include "host/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "base/pack_error.h"

namespace {

// The C runtime's descriptor, so that a failed open reports errno as on Linux.
struct Descriptor {
    int value;
    ~Descriptor() {
        if (value >= 0) ::_close(value);
    }
};

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    const auto failure = [&](std::string_view why) {
        return PackError("cannot read '" + path.string() + "': " + std::string(why));
    };
    const Descriptor descriptor{::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)};
    if (descriptor.value < 0) throw failure(std::strerror(errno));
    struct _stat64 status {};
    if (::_fstat64(descriptor.value, &status) != 0) throw failure(std::strerror(errno));
    if ((status.st_mode & _S_IFMT) != _S_IFREG) throw failure("not a regular file");
    size = static_cast<size_t>(status.st_size);
    if (size == 0) return;
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor.value));
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) throw failure("cannot be mapped into memory");
    // The view keeps the mapping alive.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (!view) throw failure("cannot be mapped into memory");
    data = static_cast<const unsigned char*>(view);
}

MappedFile::~MappedFile() {
    if (data) UnmapViewOfFile(data);
}
