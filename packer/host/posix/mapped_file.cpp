#include "host/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/pack_error.h"

namespace {

struct Descriptor {
    int value;
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    const auto failure = [&](std::string_view why) {
        return PackError("cannot read '" + path.string() + "': " + std::string(why));
    };
    const Descriptor descriptor{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (descriptor.value < 0) throw failure(std::strerror(errno));
    struct stat status {};
    if (::fstat(descriptor.value, &status) != 0) throw failure(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) throw failure("not a regular file");
    size = static_cast<size_t>(status.st_size);
    if (size == 0) return;
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor.value, 0);
    if (mapping == MAP_FAILED) throw failure(std::strerror(errno));
    data = static_cast<const unsigned char*>(mapping);
}

MappedFile::~MappedFile() {
    if (data) ::munmap(const_cast<unsigned char*>(data), size);
}
