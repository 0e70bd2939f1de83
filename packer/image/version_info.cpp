#include "image/version_info.h"

#include "base/byte_order.h"

namespace {

struct Malformed {};

constexpr uint32_t fixedInfoSignature = 0xFEEF04BD;
constexpr size_t fixedInfoSize = 52;

size_t alignedTo4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// One node of the resource's tree: length, value length, type, key, value,
// children. Offsets count from the resource's start, which is 4-aligned.
struct Node {
    std::u16string key;
    size_t valueStart;
    size_t valueLength;
    size_t end;
};

class Resource {
public:
    explicit Resource(std::span<const unsigned char> bytes) : bytes(bytes) {}

    uint64_t read(size_t offset, size_t byteCount) const {
        if (offset > bytes.size() || bytes.size() - offset < byteCount) throw Malformed{};
        return readLittleEndian(bytes, offset, byteCount);
    }

    // A zero-terminated UTF-16 text at `offset` that ends before `limit`;
    // returns the text and the offset behind its terminator.
    std::pair<std::u16string, size_t> text(size_t offset, size_t limit) const {
        std::u16string value;
        for (; offset + 2 <= limit; offset += 2) {
            const auto unit = static_cast<char16_t>(read(offset, 2));
            if (unit == 0) return {value, offset + 2};
            value += unit;
        }
        throw Malformed{};
    }

    Node node(size_t offset, size_t limit) const {
        const size_t length = read(offset, 2);
        if (length < 6 || offset + length > limit) throw Malformed{};
        const size_t end = offset + length;
        auto [key, keyEnd] = text(offset + 6, end);
        return {std::move(key), alignedTo4(keyEnd), static_cast<size_t>(read(offset + 2, 2)), end};
    }

    // Calls visit(child) for each child of `parent`, whose children start at `first`.
    template <typename Visit>
    void forEachChild(const Node& parent, size_t first, Visit visit) const {
        for (size_t offset = alignedTo4(first); offset < parent.end;) {
            const Node child = node(offset, parent.end);
            visit(child);
            offset = alignedTo4(child.end);
        }
    }

    std::array<uint16_t, 4> versionAt(size_t offset) const {
        const auto high = read(offset, 4);
        const auto low = read(offset + 4, 4);
        return {uint16_t(high >> 16), uint16_t(high), uint16_t(low >> 16), uint16_t(low)};
    }

private:
    std::span<const unsigned char> bytes;
};

}  // namespace

std::optional<VersionInfo> parseVersionInfo(std::span<const unsigned char> bytes) {
    try {
        const Resource resource(bytes);
        const Node root = resource.node(0, bytes.size());
        if (root.key != u"VS_VERSION_INFO" || root.valueLength != fixedInfoSize) return std::nullopt;
        if (resource.read(root.valueStart, 4) != fixedInfoSignature) return std::nullopt;
        VersionInfo info;
        info.fileVersion = resource.versionAt(root.valueStart + 8);
        info.productVersion = resource.versionAt(root.valueStart + 16);
        resource.forEachChild(root, root.valueStart + fixedInfoSize, [&](const Node& block) {
            if (block.key != u"StringFileInfo") return;
            resource.forEachChild(block, block.valueStart, [&](const Node& table) {
                resource.forEachChild(table, table.valueStart, [&](const Node& entry) {
                    // The value runs to its terminator; its length field is
                    // counted in units by some writers and in bytes by others.
                    auto value = entry.valueStart < entry.end ? resource.text(entry.valueStart, entry.end).first
                                                              : std::u16string();
                    info.strings.emplace_back(entry.key, std::move(value));
                });
            });
        });
        return info;
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

std::string versionText(const std::array<uint16_t, 4>& parts) {
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}
