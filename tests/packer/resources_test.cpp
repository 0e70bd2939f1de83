/*
 * Builds version and manifest resources from an ImageIdentity and checks them down to single
 * header fields. The helpers go from identity to .res bytes, to parsed entries, to a parsed
 * version block, and tests enter at the level they need. Entry 0 is the empty marker, 1 the
 * manifest and 2 the version, an order the indexes below depend on. Further cases cover the
 * version and assembly name checks, the inputs that must be refused, and the link between the .res
 * file and the resources meant for the executable.
 */
#include "image/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/image/cross_tools_fixture.h"
#include "tests/image/pe_reader.h"
#include "tests/image/res_file_reader.h"
#include "tests/image/version_info.h"
#include "base/pack_error.h"

// The output is read back with the test tree's own readers, never with the
// writer's code.

namespace {

using image::ResourceId;

// A valid identity that tests copy and change one aspect of. Its three-part version shows the
// filling up to four parts, and the empty trademark text makes an empty string value part of the
// ordinary case.
ImageIdentity sampleIdentity() {
    return {
        .companyName = u"Zolvex Example Co.",
        .fileDescription = u"Example application",
        .legalCopyright = u"\u00a9 2024 Zolvex Example Co.",
        .legalTrademarks = u"",
        .originalFilename = u"example.exe",
        .internalName = u"example",
        .productName = u"Example",
        .assemblyName = "Zolvex.Example_App-1",
        .version = "1.1.1",
        .manifest = {},
        .userManifest = std::nullopt,
    };
}

std::vector<image::ResFileEntry> resEntries(const ImageIdentity& identity) {
    return image::readResFile(buildResourceFile(identity));
}

// A wrong entry count is recorded first; if the version entry is missing altogether, at() throws
// instead of reading past the end.
image::VersionInfo versionOf(const ImageIdentity& identity) {
    auto entries = resEntries(identity);
    EXPECT_EQ(entries.size(), 3u);
    return image::readVersionInfo(entries.at(2).data);
}

TEST(ParseVersion, AcceptsOneToFourNumbersUpTo65535) {
    struct Case {
        const char* text;
        uint16_t expected[4];
    };
    // Missing parts become 0, so "7" gives 7, 0, 0, 0. Leading zeros are accepted and read as
    // decimal: "0010" is 10, not octal 8.
    const Case cases[] = {
        {"1.1.1", {1, 1, 1, 0}},
        {"7", {7, 0, 0, 0}},
        {"1.2", {1, 2, 0, 0}},
        {"1.2.3.4", {1, 2, 3, 4}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"65535.65535.65535.65535", {65535, 65535, 65535, 65535}},
        {"007.0010", {7, 10, 0, 0}},
    };
    for (const Case& c : cases) {
        // Starts with 9s so that a part the parser leaves unwritten shows up instead of passing as
        // 0.
        uint16_t parts[4] = {9, 9, 9, 9};
        ASSERT_TRUE(parseVersion(c.text, parts)) << c.text;
        EXPECT_EQ(std::vector<uint16_t>(parts, parts + 4), std::vector<uint16_t>(c.expected, c.expected + 4))
            << c.text;
    }
}

TEST(ParseVersion, RejectsAnythingElse) {
    // 65536 is one above the range of a part, and the twenty-digit number would overflow even 64
    // bits, so a parser that wraps would be caught. The rest covers empty parts, a fifth part,
    // signs, blanks, hex, letters and bytes outside ASCII.
    for (const char* text : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.99999999999999999999", "-1",
                             "+1", " 1", "1 ", "1,2", "0x10", "1.2a", "v1", "\xd9\xa1"}) {
        uint16_t parts[4];
        EXPECT_FALSE(parseVersion(text, parts)) << '"' << text << '"';
    }
}

TEST(AssemblyName, AllowsOnlyLettersDigitsDotsDashesAndUnderscores) {
    for (const char* name : {"A", "Company.Product.App", "my-app_2", "0"}) EXPECT_TRUE(isValidAssemblyName(name)) << name;
    // The name ends up inside a quoted XML attribute of the manifest, where a quote, an ampersand
    // or an angle bracket would break the markup.
    for (const char* name : {"", "My App", "a<b", "a&b", "a\"b", "a'b", "caf\xc3\xa9", "a/b", "a\tb"})
        EXPECT_FALSE(isValidAssemblyName(name)) << '"' << name << '"';
}

TEST(ResourceFile, HoldsTheEmptyMarkerThenManifestAndVersion) {
    const auto bytes = buildResourceFile(sampleIdentity());
    const auto entries = image::readResFile(bytes);
    ASSERT_EQ(entries.size(), 3u);
    // The last entry's data is padded as well, so the file as a whole ends on a four-byte
    // boundary.
    EXPECT_EQ(bytes.size() % 4, 0u);

    const auto& marker = entries[0];
    EXPECT_EQ(marker.offset, 0u);
    // With numeric type and id the header has a fixed size: two 4-byte sizes, 4 bytes each for
    // type and id, and 16 bytes of remaining fields make 32.
    EXPECT_EQ(marker.headerSize, 32u);
    EXPECT_EQ(marker.type, ResourceId{0});
    EXPECT_EQ(marker.id, ResourceId{0});
    EXPECT_TRUE(marker.data.empty());
    EXPECT_EQ(marker.memoryFlags, 0);

    // Manifest first, then version. The loop starts at 1 to skip the marker, hence the index i -
    // 1.
    const uint32_t expectedTypes[] = {24, 16};
    for (size_t i = 1; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].offset % 4, 0u);
        EXPECT_EQ(entries[i].headerSize, 32u);
        EXPECT_EQ(entries[i].type, ResourceId{expectedTypes[i - 1]});
        EXPECT_EQ(entries[i].id, ResourceId{1});
        EXPECT_EQ(entries[i].language, 0);
        EXPECT_EQ(entries[i].dataVersion, 0u);
        EXPECT_EQ(entries[i].version, 0u);
        EXPECT_EQ(entries[i].characteristics, 0u);
    }
}

TEST(Manifest, IsThisExactLineOfXml) {
    const auto entries = resEntries(sampleIdentity());
    const std::string manifest(entries.at(1).data.begin(), entries.at(1).data.end());
    const std::string expected =
        R"(<asmv1:assembly xmlns:asmv1="urn:schemas-microsoft-com:asm.v1")"
        R"( xmlns:asmv3="urn:schemas-microsoft-com:asm.v3")"
        R"( xmlns:compat="urn:schemas-microsoft-com:compatibility.v1")"
        R"( xmlns:ws2016="http://schemas.microsoft.com/SMI/2016/WindowsSettings" manifestVersion="1.0">)"
        R"(<asmv1:assemblyIdentity type="win32" name="Zolvex.Example_App-1" version="1.0.0.0"/>)"
        R"(<compat:compatibility><compat:application>)"
        R"(<compat:supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>)"
        R"(<compat:supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)"
        R"(<compat:supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)"
        R"(<compat:supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)"
        R"(<compat:supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"
        R"(</compat:application></compat:compatibility>)"
        R"(<asmv3:application><asmv3:windowsSettings><ws2016:longPathAware>true</ws2016:longPathAware>)"
        R"(</asmv3:windowsSettings></asmv3:application>)"
        R"(<asmv1:dependency><asmv1:dependentAssembly>)"
        R"(<asmv1:assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"
        R"( processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>)"
        R"(</asmv1:dependentAssembly></asmv1:dependency>)"
        R"(<asmv3:trustInfo><asmv3:security><asmv3:requestedPrivileges>)"
        R"(<asmv3:requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"
        R"(</asmv3:requestedPrivileges></asmv3:security></asmv3:trustInfo>)"
        R"(</asmv1:assembly>)";
    EXPECT_EQ(manifest, expected);
}

TEST(VersionResource, FixedPartFollowsTheVersion) {
    struct Case {
        const char* version;
        uint32_t ms, ls;
        std::u16string text;
    };
    // Each pair of parts is packed into 32 bits with the first part in the upper half: 65535.0
    // becomes 0xFFFF0000 and 65535.7 becomes 0xFFFF0007. The text is rebuilt from the parsed
    // numbers, so "01.002" comes out as 1.2.0.0.
    const Case cases[] = {
        {"1.1.1", 0x00010001, 0x00010000, u"1.1.1.0"},
        {"2", 0x00020000, 0x00000000, u"2.0.0.0"},
        {"65535.0.65535.7", 0xFFFF0000, 0xFFFF0007, u"65535.0.65535.7"},
        {"01.002", 0x00010002, 0x00000000, u"1.2.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ImageIdentity identity = sampleIdentity();
        identity.version = c.version;
        const auto info = versionOf(identity);
        const auto& fixed = info.fixed;
        EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
        EXPECT_EQ(fixed.structureVersion, 0u);
        EXPECT_EQ(fixed.fileVersionMs, c.ms);
        EXPECT_EQ(fixed.fileVersionLs, c.ls);
        // File and product version come from the same single version of the identity.
        EXPECT_EQ(fixed.productVersionMs, c.ms);
        EXPECT_EQ(fixed.productVersionLs, c.ls);
        EXPECT_EQ(fixed.flagsMask, 0x3Fu);
        EXPECT_EQ(fixed.flags, 0u);
        EXPECT_EQ(fixed.os, 4u);
        EXPECT_EQ(fixed.type, 1u);
        EXPECT_EQ(fixed.subtype, 0u);
        EXPECT_EQ(fixed.dateMs, 0u);
        EXPECT_EQ(fixed.dateLs, 0u);

        ASSERT_EQ(info.stringTables.size(), 1u);
        const auto& strings = info.stringTables[0].strings;
        // The fixed positions 4 and 5 below are only valid with the full set of nine strings.
        ASSERT_EQ(strings.size(), 9u);
        EXPECT_EQ(strings[4].value, c.text);  // ProductVersion
        EXPECT_EQ(strings[5].value, c.text);  // FileVersion
    }
}

TEST(VersionResource, BlocksHaveTheirKeysTypesAndLengths) {
    const auto entries = resEntries(sampleIdentity());
    const auto& blob = entries.at(2).data;
    const auto info = image::readVersionInfo(blob);

    EXPECT_EQ(info.root.length, blob.size());
    // The fixed part has 13 fields of 32 bits, 13 * 4 = 52 bytes.
    EXPECT_EQ(info.root.valueLength, 52);
    // Type 0 marks a binary value and 1 a text value, so the root and Translation carry 0 and the
    // string blocks 1.
    EXPECT_EQ(info.root.type, 0);

    ASSERT_EQ(info.children.size(), 2u);
    EXPECT_EQ(info.children[0].key, u"StringFileInfo");
    EXPECT_EQ(info.children[1].key, u"VarFileInfo");
    for (const auto& child : info.children) {
        EXPECT_EQ(child.valueLength, 0);
        EXPECT_EQ(child.type, 1);
    }

    ASSERT_EQ(info.stringTables.size(), 1u);
    const auto& table = info.stringTables[0];
    // The key is language and code page as eight hex digits, 0000 and 04b0. It has to agree with
    // the two words under Translation, checked at the end of this test.
    EXPECT_EQ(table.header.key, u"000004b0");
    EXPECT_EQ(table.header.valueLength, 0);
    EXPECT_EQ(table.header.type, 1);
    // The table ends with its last string, and StringFileInfo with the table.
    ASSERT_FALSE(table.strings.empty());
    const auto& last = table.strings.back().header;
    // Compares end positions, offset plus length. Padding counted after the last string would make
    // the outer block end later than the inner one.
    EXPECT_EQ(table.header.offset + table.header.length, last.offset + last.length);
    EXPECT_EQ(info.children[0].offset + info.children[0].length, table.header.offset + table.header.length);

    ASSERT_EQ(info.vars.size(), 1u);
    EXPECT_EQ(info.vars[0].header.key, u"Translation");
    // Counted in bytes: two 16-bit words.
    EXPECT_EQ(info.vars[0].header.valueLength, 4);
    EXPECT_EQ(info.vars[0].header.type, 0);
    EXPECT_EQ(info.vars[0].words, (std::vector<uint16_t>{0x0000, 0x04B0}));
}

TEST(VersionResource, StringsComeInOrderWithByteCountedLengths) {
    const ImageIdentity identity = sampleIdentity();
    const auto info = versionOf(identity);
    ASSERT_EQ(info.stringTables.size(), 1u);

    // The order is part of the check, with ProductVersion ahead of FileVersion. Both hold the
    // four-part text and not the identity's "1.1.1".
    const std::pair<std::u16string, std::u16string> expected[] = {
        {u"CompanyName", identity.companyName},
        {u"FileDescription", identity.fileDescription},
        {u"LegalCopyright", identity.legalCopyright},
        {u"LegalTrademarks", identity.legalTrademarks},
        {u"ProductVersion", u"1.1.1.0"},
        {u"FileVersion", u"1.1.1.0"},
        {u"OriginalFilename", identity.originalFilename},
        {u"InternalName", identity.internalName},
        {u"ProductName", identity.productName},
    };
    const auto& strings = info.stringTables[0].strings;
    ASSERT_EQ(strings.size(), std::size(expected));
    for (size_t i = 0; i < strings.size(); ++i) {
        const auto& header = strings[i].header;
        SCOPED_TRACE(i);
        EXPECT_EQ(header.key, expected[i].first);
        EXPECT_EQ(strings[i].value, expected[i].second);
        EXPECT_EQ(header.type, 1);
        // Bytes including the terminating NUL: "Example" has 7 units, so (7 + 1) * 2 = 16, and the
        // empty trademark text still takes 2.
        EXPECT_EQ(header.valueLength, (expected[i].second.size() + 1) * 2);
        // wLength covers header, key, padding and value with its NUL, nothing more.
        EXPECT_EQ(header.length, header.valueOffset - header.offset + header.valueLength);
    }
}

// Every text length modulo 4 bytes shifts the padding of what follows.
TEST(VersionResource, TextsOfEveryLengthAndPlaneRoundTrip) {
    // With the NUL, lengths 0 to 4 take 2, 4, 6, 8 and 10 bytes, so texts both with and without
    // padding after them occur. The character outside the basic plane is two UTF-16 units and
    // takes 6 bytes.
    const std::u16string texts[] = {u"", u"a", u"ab", u"abc", u"abcd", u"\U0001F600", u"\u00e9t\u00e9"};
    for (const auto& text : texts) {
        ImageIdentity identity = sampleIdentity();
        identity.companyName = identity.fileDescription = identity.legalCopyright = identity.legalTrademarks =
            identity.originalFilename = identity.internalName = identity.productName = text;
        SCOPED_TRACE(text.size());
        const auto info = versionOf(identity);
        ASSERT_EQ(info.stringTables.size(), 1u);
        for (const auto& entry : info.stringTables[0].strings) {
            // These two come from the version and not from the text under test.
            if (entry.header.key == u"ProductVersion" || entry.header.key == u"FileVersion") continue;
            EXPECT_EQ(entry.value, text);
            EXPECT_EQ(entry.header.valueLength, (text.size() + 1) * 2);
        }
        // This block follows the strings, so an error in their padding would also shift it.
        EXPECT_EQ(info.vars.at(0).words, (std::vector<uint16_t>{0x0000, 0x04B0}));
    }
}

TEST(ResourceFile, RefusesInputsItCannotWrite) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(ImageIdentity&);
    };
    const Case cases[] = {
        {"empty assembly name", [](ImageIdentity& i) { i.assemblyName = ""; }},
        {"assembly name with a space", [](ImageIdentity& i) { i.assemblyName = "My App"; }},
        {"assembly name with markup", [](ImageIdentity& i) { i.assemblyName = "a\"/><x"; }},
        {"five-part version", [](ImageIdentity& i) { i.version = "1.2.3.4.5"; }},
        {"empty version", [](ImageIdentity& i) { i.version = ""; }},
        {"NUL inside a text", [](ImageIdentity& i) { i.productName = std::u16string(u"a\0b", 3); }},
        {"text too long for a 16-bit length", [](ImageIdentity& i) { i.fileDescription.assign(40000, u'x'); }},
        {"texts too long together", [](ImageIdentity& i) {
             // Each text takes (11000 + 1) * 2 = 22002 bytes and would fit alone, but the three
             // together take 66006, more than the 65535 a 16-bit length can hold.
             i.companyName.assign(11000, u'x');
             i.productName.assign(11000, u'x');
             i.internalName.assign(11000, u'x');
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that exactly one defect is present when the builder
        // throws.
        ImageIdentity identity = sampleIdentity();
        c.spoil(identity);
        EXPECT_THROW(buildResourceFile(identity), PackError) << c.what;
    }
}

TEST(ResourceFile, LongestTextsThatFitStillRoundTrip) {
    ImageIdentity identity = sampleIdentity();
    // The version blob stays just under 64 KiB with this description.
    identity.fileDescription.assign(32000, u'x');
    // The description takes (32000 + 1) * 2 = 64002 bytes, which leaves 1533 of the 65535 for
    // everything else in the block.
    const auto info = versionOf(identity);
    EXPECT_EQ(info.stringTables.at(0).strings.at(1).value.size(), 32000u);
    EXPECT_EQ(info.stringTables.at(0).strings.at(1).header.valueLength, 64002);
}

// The executable carries the same bytes as the .res file.
TEST(ImageResources, AreTheBytesOfTheResFile) {
    const auto entries = resEntries(sampleIdentity());
    const auto resources = imageResources(sampleIdentity());
    // The empty marker belongs to the .res file only, so resource 0 here matches entry 1 there,
    // and resource 1 matches entry 2.
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0].type, 24);
    EXPECT_EQ(std::vector<unsigned char>(resources[0].bytes.begin(), resources[0].bytes.end()), entries.at(1).data);
    EXPECT_EQ(resources[1].type, 16);
    EXPECT_EQ(std::vector<unsigned char>(resources[1].bytes.begin(), resources[1].bytes.end()), entries.at(2).data);
    for (const auto& resource : resources) {
        EXPECT_EQ(resource.id, 1);
        EXPECT_EQ(resource.language, 0);
    }
}

using ResourceLink = image::CrossToolsTest;

// Lets an independent tool parse the file and convert it to a COFF object. Only the tool's success
// is checked, not the object it writes; its log stays in the scratch directory.
TEST_F(ResourceLink, WindresAcceptsTheResFile) {
    const auto bytes = buildResourceFile(sampleIdentity());
    image::writeFile(scratch() / "app.res", std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(image::runTool({tools().windres.string(), "-J", "res", "-O", "coff", "-i",
                                (scratch() / "app.res").string(), "-o", (scratch() / "app.o").string()},
                               scratch() / "windres.log"));
}

}  // namespace
