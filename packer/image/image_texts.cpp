#include "image/image_texts.h"

#include "base/pack_error.h"
#include "base/utf.h"
#include "format/entry_name_rule.h"
#include "format/xxh64.h"

namespace {

std::u16string pathText(const std::filesystem::path& path) {
    auto text = pathToUtf16(path);
    if (!text) throw UsageError("the name of '" + path.string() + "' is not valid UTF-8");
    return *text;
}

// Letters, digits, '.', '-' and '_' pass; anything else becomes '_'.
std::string assemblyNameFor(std::u16string_view productName) {
    std::string name;
    for (char16_t unit : productName) {
        const bool kept = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                          (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'-' || unit == u'_';
        if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // a surrogate pair makes one '_'
        name += kept ? static_cast<char>(unit) : '_';
    }
    return name.empty() ? "application" : name;
}

constexpr size_t productFolderNameCapacity = 64;

bool isAsciiLetterOrDigit(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9');
}

}  // namespace

std::u16string productFolderName(std::u16string_view productName) {
    std::u16string name;
    for (char16_t unit : productName) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // a surrogate pair makes one '_'
        const bool kept = isAsciiLetterOrDigit(unit) || unit == u'-' || unit == u'_' || unit == u'.' || unit == u' ';
        name += kept ? unit : u'_';
    }
    if (name.size() > productFolderNameCapacity) name.resize(productFolderNameCapacity);
    // Windows drops dots and blanks that end a name; ".." would climb.
    for (char16_t& unit : name) {
        if (unit != u'.' && unit != u' ') break;
        unit = u'_';
    }
    for (auto unit = name.rbegin(); unit != name.rend() && (*unit == u'.' || *unit == u' '); ++unit) *unit = u'_';
    if (name.empty()) return u"application";
    if (isDeviceName(name.data(), name.size())) name.insert(0, 1, u'_');
    return name;
}

std::u16string defaultProductFolder(const ImageIdentity& identity) {
    std::u16string folder = productFolderName(identity.productName);
    if (identity.productNamed) return folder;
    // What tells unrelated applications apart when they share a main
    // module's name: the company and the output file's name, in any case.
    std::u16string told = identity.companyName + u'\n' + identity.productName + u'\n';
    for (char16_t unit : identity.originalFilename) told += unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit;
    const uint64_t hash = xxh64(told.data(), told.size() * sizeof(char16_t));
    folder += u'-';
    for (int digit = 7; digit >= 0; --digit) folder += static_cast<char16_t>(payloadFolderDigits[(hash >> (4 * digit)) & 0xF]);
    return folder;
}

DirectorySpecChoice chooseDirectorySpec(const std::optional<std::u16string>& given, uint64_t unpackMode,
                                        const ImageIdentity& identity) {
    if (given) return {*given, false};
    if (unpackMode == unpackModeOnce) return {onceDirectorySpecStart + defaultProductFolder(identity), true};
    return {defaultDirectorySpec, false};
}

ImageIdentity imageIdentity(const IdentityOptions& given, const std::filesystem::path& nameSource,
                            const std::filesystem::path& output) {
    const std::u16string product = given.productName.value_or(pathText(nameSource.stem()));
    return {
        .companyName = given.companyName.value_or(u""),
        .fileDescription = given.fileDescription.value_or(product),
        .legalCopyright = given.legalCopyright.value_or(u""),
        .legalTrademarks = given.legalTrademarks.value_or(u""),
        .originalFilename = given.originalFilename.value_or(pathText(output.filename())),
        .internalName = given.internalName.value_or(pathText(output.stem())),
        .productName = product,
        .productNamed = given.productName.has_value(),
        .assemblyName = given.assemblyName.value_or(assemblyNameFor(product)),
        .version = given.version,
        .manifest = given.manifest,
        .userManifest = std::nullopt,  // set from --manifest by the pack command
    };
}

BuildSettingsTexts buildSettingsTexts(const std::u16string& directorySpec, const ImageIdentity& identity,
                                      const std::u16string& mainModuleName) {
    // parseVersion has made sure that the text is ASCII digits and dots.
    const std::u16string version(identity.version.begin(), identity.version.end());
    return {directorySpec, identity.companyName, version, version, version, mainModuleName};
}
