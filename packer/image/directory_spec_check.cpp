#include "image/directory_spec_check.h"

#include "base/utf.h"
#include "format/directory_spec_syntax.h"

namespace {

// Calls `visit` with each keyword name the launcher reads, in order, until it
// returns false.
template <typename Visit>
void forEachKeyword(std::u16string_view spec, Visit visit) {
    scanDirectorySpec(
        spec.data(), spec.size(), [](char16_t) { return true; },
        [&](const char16_t* name, size_t length) { return visit(std::u16string_view(name, length)); });
}

}  // namespace

std::optional<std::string> directorySpecProblem(std::u16string_view spec) {
    if (spec.empty()) return "it is empty";
    std::optional<std::string> problem;
    forEachKeyword(spec, [&](std::u16string_view name) {
        if (specKeywordOf(name.data(), name.size()) == SpecKeyword::unknown) {
            problem = "it names the unknown keyword {" + displayText(name) + "}";
        }
        return !problem;
    });
    return problem;
}

std::optional<std::string> perStartKeyword(std::u16string_view spec) {
    std::optional<std::string> found;
    forEachKeyword(spec, [&](std::u16string_view name) {
        switch (specKeywordOf(name.data(), name.size())) {
            case SpecKeyword::processId:
            case SpecKeyword::random:
            case SpecKeyword::startTime:
            case SpecKeyword::microseconds: found = std::string("{").append(utf16ToUtf8(name)).append("}"); break;
            default: break;
        }
        return !found;
    });
    return found;
}
