#include "image/icon_resources.h"

#include <algorithm>
#include <string_view>

#include "base/byte_order.h"
#include "base/pack_error.h"
#include "image/image_signatures.h"

namespace {

constexpr uint16_t typeIcon = 3;
constexpr uint16_t typeGroupIcon = 14;
constexpr uint16_t groupId = 1;
constexpr uint16_t languageNeutral = 0;

constexpr size_t directorySize = 6;  // reserved, type, count
constexpr size_t fileEntrySize = 16;  // ICONDIRENTRY: the image's offset in the file
constexpr size_t fileEntryFieldsSize = 12;  // what a group entry shares with it
constexpr uint16_t iconType = 1;
constexpr uint16_t cursorType = 2;


struct IconImage {
    std::span<const unsigned char> entryFields;  // width ... bytes in resource
    size_t offset;
    size_t size;
};

bool isBitmap(std::span<const unsigned char> data) {
    if (data.size() < 4) return false;
    const uint64_t headerSize = readLittleEndian(data, 0, 4);
    return isBitmapHeaderSize(headerSize) && data.size() >= headerSize;
}

std::vector<IconImage> readDirectory(std::span<const unsigned char> ico, const std::string& name) {
    const auto refuse = [&](const std::string& why) -> PackError {
        return PackError("'" + name + "' is not a valid icon: " + why);
    };
    if (ico.size() < directorySize) throw refuse("it is shorter than an icon file's header");
    const uint64_t type = readLittleEndian(ico, 2, 2);
    if (readLittleEndian(ico, 0, 2) != 0 || (type != iconType && type != cursorType)) {
        throw refuse("it does not start with an icon file's header");
    }
    if (type == cursorType) throw refuse("it holds a cursor");
    const size_t count = readLittleEndian(ico, 4, 2);
    if (count == 0) throw refuse("it holds no images");
    const size_t entriesEnd = directorySize + count * fileEntrySize;
    if (ico.size() < entriesEnd) {
        throw refuse("its directory lists " + std::to_string(count) + " images but the file ends within it");
    }

    std::vector<IconImage> images;
    for (size_t index = 0; index < count; ++index) {
        const size_t entry = directorySize + index * fileEntrySize;
        const IconImage image{ico.subspan(entry, fileEntryFieldsSize), readLittleEndian(ico, entry + 12, 4),
                              readLittleEndian(ico, entry + 8, 4)};
        const std::string which = "image " + std::to_string(index + 1);
        if (image.size == 0) throw refuse(which + " is empty");
        if (image.offset < entriesEnd || image.offset > ico.size() || image.size > ico.size() - image.offset) {
            throw refuse(which + " (" + std::to_string(image.size) + " bytes at offset " + std::to_string(image.offset) +
                         ") lies outside the file's " + std::to_string(ico.size()) + " bytes");
        }
        const auto data = ico.subspan(image.offset, image.size);
        if (!isPng(data) && !isBitmap(data)) throw refuse(which + " is neither a PNG nor a bitmap");
        images.push_back(image);
    }

    std::vector<IconImage> byOffset = images;
    std::ranges::sort(byOffset, {}, &IconImage::offset);
    for (size_t index = 1; index < byOffset.size(); ++index) {
        if (byOffset[index - 1].offset + byOffset[index - 1].size > byOffset[index].offset) {
            throw refuse("two of its images overlap");
        }
    }
    return images;
}

}  // namespace

std::vector<ImageResource> iconResources(std::span<const unsigned char> ico, const std::string& name) {
    const std::vector<IconImage> images = readDirectory(ico, name);
    std::vector<ImageResource> resources;
    // GRPICONDIR: the file's directory with each image's offset replaced by
    // the id of its RT_ICON resource.
    std::string group;
    appendLittleEndian(group, 0, 2);
    appendLittleEndian(group, iconType, 2);
    appendLittleEndian(group, images.size(), 2);
    uint16_t id = 1;
    for (const IconImage& image : images) {
        const auto data = ico.subspan(image.offset, image.size);
        resources.push_back({typeIcon, id, languageNeutral, std::string(data.begin(), data.end())});
        group.append(image.entryFields.begin(), image.entryFields.end());
        appendLittleEndian(group, id, 2);
        ++id;
    }
    resources.push_back({typeGroupIcon, groupId, languageNeutral, std::move(group)});
    return resources;
}
