#include "image/directory_spec_check.h"


#include "base/utf.h"

namespace {

// The launcher compares keyword names without regard to ASCII case.
bool isKnownKeyword(std::u16string_view name) {
    const auto upper = [](char16_t unit) { return unit >= u'a' && unit <= u'z' ? char16_t(unit - 32) : unit; };
    for (std::string_view keyword : directorySpecKeywords) {
        if (keyword.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = upper(name[i]) == char16_t(keyword[i]);
        if (same) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> directorySpecProblem(std::u16string_view spec) {
    if (spec.empty()) return "it is empty";
    // A '{' inside an open keyword starts it again, as in the launcher.
    std::optional<size_t> open;
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] == u'{') {
            open = i + 1;
        } else if (spec[i] == u'}' && open) {
            const auto name = spec.substr(*open, i - *open);
            if (!isKnownKeyword(name)) return "it names the unknown keyword {" + utf16ToUtf8(name) + "}";
            open.reset();
        }
    }
    return std::nullopt;
}
