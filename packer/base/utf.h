#pragma once
// Conversions between the UTF-8 of Linux paths and arguments and the UTF-16
// that the launcher uses for every name.
#include <optional>
#include <string>
#include <string_view>

// Strict decoding: nullopt for truncated sequences, overlong forms, encoded
// surrogates and code points above U+10FFFF, so that a name never changes
// silently on its way into the archive.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);

// For display only: an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
