#include "base/utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8ToUtf16, KeepsEveryPlaneOfUnicode) {
    const std::string text = "a\u00e9\u65e5\U0001F600\U0010FFFF";
    const auto converted = utf8ToUtf16(text);
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, u"a\u00e9\u65e5\U0001F600\U0010FFFF");
    EXPECT_EQ(utf16ToUtf8(*converted), text);
}

TEST(Utf8ToUtf16, RefusesMalformedInput) {
    const char* malformed[] = {
        "\x80",              // a continuation byte alone
        "\xC3",              // truncated two-byte sequence
        "\xE6\x97",          // truncated three-byte sequence
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong '/' in three bytes
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
        "ok\xC3(",           // a lead byte followed by no continuation
    };
    for (const char* text : malformed) EXPECT_FALSE(utf8ToUtf16(text)) << testing::PrintToString(text);
}

TEST(Utf16ToUtf8, ShowsUnpairedSurrogatesAsReplacement) {
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\uFFFDb");
    EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\uFFFD");
}

}  // namespace
