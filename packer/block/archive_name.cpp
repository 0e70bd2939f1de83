#include "block/archive_name.h"

#include <array>

#include "base/utf.h"
#include "host/platform.h"

namespace {

bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

char16_t asciiUpper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit; }

bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    }
    return true;
}

// Device names that Windows opens instead of a file, with any extension and
// with spaces before the extension.
bool isReservedDeviceName(std::u16string_view component) {
    std::u16string_view base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
    static constexpr std::array<std::u16string_view, 6> plain = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (auto reserved : plain) {
        if (equalsIgnoringAsciiCase(base, reserved)) return true;
    }
    if (base.size() != 4) return false;
    const auto prefix = base.substr(0, 3);
    if (!equalsIgnoringAsciiCase(prefix, u"COM") && !equalsIgnoringAsciiCase(prefix, u"LPT")) return false;
    const char16_t digit = base[3];
    // Superscript one, two and three count as digits here as well.
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

std::optional<std::string> characterProblem(char16_t unit) {
    static constexpr std::u16string_view forbidden = u"<>:\"|?*";
    if (unit < 0x20) return "contains the control character " + std::to_string(unsigned(unit));
    if (forbidden.find(unit) != std::u16string_view::npos) {
        return std::string("contains '") + char(unit) + "', which Windows does not allow in file names";
    }
    return std::nullopt;
}

std::optional<std::string> componentProblem(std::u16string_view component) {
    if (component.empty()) return "has an empty component";
    if (component == u"." || component == u"..") return "has a '" + utf16ToUtf8(component) + "' component";
    for (char16_t unit : component) {
        if (auto problem = characterProblem(unit)) return problem;
    }
    if (component.back() == u'.' || component.back() == u' ') {
        return "has a component ending in a dot or space, which Windows drops";
    }
    if (isReservedDeviceName(component)) return "uses the reserved device name '" + utf16ToUtf8(component) + "'";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> archiveNameProblem(std::u16string_view name) {
    if (name.empty()) return "is empty";
    if (name.size() > maxArchiveNameUnits) {
        return "is " + std::to_string(name.size()) + " UTF-16 units long, more than " +
               std::to_string(maxArchiveNameUnits);
    }
    if (isSeparator(name[0])) return "is an absolute path";
    if (name.size() >= 2 && name[1] == u':') return "starts with a drive letter";
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) ++end;
        if (auto problem = componentProblem(name.substr(start, end - start))) return problem;
        if (end == name.size()) return std::nullopt;
        if (name[end] == u'/') return "contains '/'; record names separate folders with a backslash";
        start = end + 1;
    }
}

std::u16string caseFoldedName(std::u16string_view name) { return upperCased(name); }
