// Packed executables linked with the real launcher kit, read back with the
// test tree's PE reader. Skipped where the kit or the cross compiler is missing.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/image/pe_reader.h"
#include "tests/image/version_info.h"
#include "host/temp_directory.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The settings a launcher reads, as found in the image.
struct FoundSettings {
    std::vector<std::u16string> texts;  // directorySpec, companyName, version, fileVersion, productVersion
    uint64_t blockOffset;               // in the file
    uint64_t payloadSize;
};

class ImageData {
public:
    explicit ImageData(const std::string& file)
        : file(file), bytes(reinterpret_cast<const unsigned char*>(this->file.data()), this->file.size()),
          pe(image::readPeImage(bytes)) {}

    const image::PeImage& headers() const { return pe; }

    std::optional<uint64_t> fileOffset(uint64_t virtualAddress) const {
        const uint64_t rva = virtualAddress - pe.imageBase;
        for (const auto& section : pe.sections) {
            if (rva >= section.virtualAddress && rva < section.virtualAddress + section.rawSize) {
                return section.rawOffset + (rva - section.virtualAddress);
            }
        }
        return std::nullopt;
    }

    std::optional<uint64_t> virtualAddress(uint64_t offset) const {
        for (const auto& section : pe.sections) {
            if (offset >= section.rawOffset && offset < section.rawOffset + section.rawSize) {
                return pe.imageBase + section.virtualAddress + (offset - section.rawOffset);
            }
        }
        return std::nullopt;
    }

    // Finds the BuildSettings record by its pointer to the block, which
    // starts with the magic and the frame's magic number.
    std::optional<FoundSettings> findSettings(std::string_view blockStart) const {
        const size_t blockOffset = file.find(blockStart);
        if (blockOffset == std::string::npos) return std::nullopt;
        const auto blockAddress = virtualAddress(blockOffset);
        if (!blockAddress) return std::nullopt;
        for (uint64_t at = 40; at + 16 <= file.size(); at += 8) {
            if (image::readU64(bytes, at, "pointer") != *blockAddress) continue;
            FoundSettings found{{}, blockOffset, image::readU64(bytes, at + 8, "size")};
            for (uint64_t field = at - 40; field < at; field += 8) {
                const auto text = fileOffset(image::readU64(bytes, field, "text pointer"));
                if (!text) return std::nullopt;
                found.texts.push_back(image::readTextZ(bytes, *text, bytes.size(), "text"));
            }
            return found;
        }
        return std::nullopt;
    }

private:
    std::string file;
    image::ByteView bytes;
    image::PeImage pe;
};

class ExecutableTest : public testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::canLinkExecutables()) GTEST_SKIP() << "no launcher kit or no cross compiler";
        writeFile(at("app/app.dll"), sampleBytes(50000, 11));
        writeFile(at("app/lib/helper.dat"), sampleBytes(40000, 12));
        writeFile(at("app/readme \u00e9.txt"), "read me\n");
    }
    fs::path at(const fs::path& relative) const { return work.path() / relative; }
    std::string path(const fs::path& relative) const { return at(relative).string(); }

    bool pack(const std::string& output, std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments = {"--main", path("app/app.dll"), "--dir", path("app"), "-o", output,
                                              "--level", "5", "--quiet"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto result = runPacker(arguments);
        if (result.exitStatus != 0) ADD_FAILURE() << result.output;
        return result.exitStatus == 0;
    }

    TempDirectory work;
};

TEST_F(ExecutableTest, ImageHasTheLaunchersSettings) {
    ASSERT_TRUE(pack(path("app.exe")));
    const ImageData data(readFile(at("app.exe")));
    const auto& pe = data.headers();
    EXPECT_EQ(pe.machine, 0x8664);
    EXPECT_EQ(pe.subsystem, 3);
    EXPECT_EQ(pe.subsystemVersionMajor, 5);
    EXPECT_EQ(pe.subsystemVersionMinor, 2);
    EXPECT_EQ(pe.dllCharacteristics, 0x0160);
    EXPECT_EQ(pe.stackReserve, 2097152u);
    EXPECT_EQ(pe.stackCommit, 4096u);
    EXPECT_EQ(pe.heapReserve, 1048576u);
    EXPECT_EQ(pe.heapCommit, 4096u);
    EXPECT_TRUE(pe.fileCharacteristics & 0x0020) << "large address aware";
    EXPECT_TRUE(pe.fileCharacteristics & 0x0002) << "executable";
    EXPECT_FALSE(pe.fileCharacteristics & 0x0001) << "relocations kept";
    EXPECT_EQ(pe.symbolCount, 0u);
    EXPECT_FALSE(pe.has(image::Directory::debug));
    EXPECT_FALSE(pe.has(image::Directory::exports));
    EXPECT_EQ(pe.overlaySize, 0u);
}

TEST_F(ExecutableTest, ImageHoldsOnlyItsImportsTheManifestAndTheVersionResource) {
    ASSERT_TRUE(pack(path("tool.exe"), {"--company", "ACME \u00c9", "--product", "Rocket", "--version", "4.3.2",
                                        "--description", "Lifts off", "--copyright", "(c) ACME",
                                        "--trademarks", "Rocket(tm)", "--internal-name", "rocket",
                                        "--assembly-name", "ACME.Rocket"}));
    const ImageData data(readFile(at("tool.exe")));
    const auto& pe = data.headers();
    std::vector<std::string> imports = pe.importedDlls;
    for (auto& name : imports) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, (std::vector<std::string>{"kernel32.dll", "msvcrt.dll", "shell32.dll"}));
    EXPECT_FALSE(pe.has(image::Directory::certificates));

    // The block lies in the read-only data section.
    const std::string file = readFile(at("tool.exe"));
    const size_t block = file.find(std::string("VXJ\x28\xB5\x2F\xFD", 7));
    ASSERT_NE(block, std::string::npos);
    const auto rdata = std::find_if(pe.sections.begin(), pe.sections.end(),
                                    [&](const image::Section& section) { return section.name == ".rdata"; });
    ASSERT_NE(rdata, pe.sections.end());
    EXPECT_GE(block, rdata->rawOffset);
    EXPECT_LT(block, rdata->rawOffset + rdata->rawSize);

    ASSERT_EQ(pe.resources.size(), 2u);
    const image::Resource& version = pe.resources[0];
    const image::Resource& manifest = pe.resources[1];
    EXPECT_EQ(version.type, image::ResourceId{16});
    EXPECT_EQ(manifest.type, image::ResourceId{24});
    for (const auto* resource : {&version, &manifest}) {
        EXPECT_EQ(resource->id, image::ResourceId{1});
        EXPECT_EQ(resource->language, 0u);
    }

    const std::string xml(manifest.bytes.begin(), manifest.bytes.end());
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    EXPECT_EQ(xml.rfind("<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\"", 0), 0u) << xml;
    size_t previous = 0;
    for (const char* setting : {"manifestVersion=\"1.0\"", "name=\"ACME.Rocket\" version=\"1.0.0.0\"",
                                "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "longPathAware>true<",
                                "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                                "publicKeyToken=\"6595b64144ccf1df\"",
                                "level=\"asInvoker\" uiAccess=\"false\""}) {
        size_t found = xml.find(setting, previous);
        EXPECT_NE(found, std::string::npos) << setting;
        if (found != std::string::npos) previous = found;
    }

    const image::VersionInfo info = image::readVersionInfo(version.bytes);
    EXPECT_EQ(info.fixed.signature, 0xFEEF04BDu);
    EXPECT_EQ(info.fixed.structureVersion, 0u);
    EXPECT_EQ(info.fixed.fileVersionMs, 0x00040003u);
    EXPECT_EQ(info.fixed.fileVersionLs, 0x00020000u);
    EXPECT_EQ(info.fixed.productVersionMs, 0x00040003u);
    EXPECT_EQ(info.fixed.productVersionLs, 0x00020000u);
    EXPECT_EQ(info.fixed.flagsMask, 0x3Fu);
    EXPECT_EQ(info.fixed.flags, 0u);
    EXPECT_EQ(info.fixed.os, 4u);
    EXPECT_EQ(info.fixed.type, 1u);
    EXPECT_EQ(info.fixed.subtype, 0u);
    EXPECT_EQ(info.fixed.dateMs, 0u);
    EXPECT_EQ(info.fixed.dateLs, 0u);
    ASSERT_EQ(info.stringTables.size(), 1u);
    EXPECT_EQ(info.stringTables[0].header.key, u"000004b0");
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"CompanyName", u"ACME \u00c9"}, {u"FileDescription", u"Lifts off"}, {u"LegalCopyright", u"(c) ACME"},
        {u"LegalTrademarks", u"Rocket(tm)"}, {u"ProductVersion", u"4.3.2.0"}, {u"FileVersion", u"4.3.2.0"},
        {u"OriginalFilename", u"tool.exe"}, {u"InternalName", u"rocket"}, {u"ProductName", u"Rocket"},
    };
    const auto& strings = info.stringTables[0].strings;
    ASSERT_EQ(strings.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(strings[index].header.key, expected[index].first) << index;
        EXPECT_EQ(strings[index].value, expected[index].second) << index;
        // The value length counts bytes, the NUL included.
        EXPECT_EQ(strings[index].header.valueLength, 2 * (expected[index].second.size() + 1)) << index;
    }
    ASSERT_EQ(info.vars.size(), 1u);
    EXPECT_EQ(info.vars[0].header.key, u"Translation");
    EXPECT_EQ(info.vars[0].words, (std::vector<uint16_t>{0x0000, 0x04B0}));
}

TEST_F(ExecutableTest, BuildSettingsPointAtTheBlockAndTheTexts) {
    ASSERT_TRUE(pack(path("app.exe"), {"--company", "Zolvex \u00c9xample", "--version", "2.5", "--directory-spec",
                           "{CACHE_DIR}\\{COMPANY}\\app_{VERSION}"}));
    ASSERT_TRUE(pack(path("app.bin"), {"--block-only"}));
    const std::string block = readFile(at("app.bin"));
    const std::string exe = readFile(at("app.exe"));
    const ImageData data(exe);
    const auto settings = data.findSettings(block.substr(0, 16));
    ASSERT_TRUE(settings) << "no BuildSettings record points at the block";
    EXPECT_EQ(settings->texts, (std::vector<std::u16string>{u"{CACHE_DIR}\\{COMPANY}\\app_{VERSION}",
                                                           u"Zolvex \u00c9xample", u"2.5", u"2.5", u"2.5"}));
    EXPECT_EQ(settings->payloadSize, block.size() - 3);
    // The block in the image is the very block --block-only writes.
    EXPECT_TRUE(exe.compare(settings->blockOffset, block.size(), block) == 0);
    const auto blockAddress = data.virtualAddress(settings->blockOffset);
    ASSERT_TRUE(blockAddress);
    const auto sectionOf = [&](uint64_t rva) {
        return std::find_if(data.headers().sections.begin(), data.headers().sections.end(), [&](const auto& s) {
            return rva >= s.virtualAddress && rva < s.virtualAddress + s.rawSize;
        });
    };
    const auto section = sectionOf(*blockAddress - data.headers().imageBase);
    ASSERT_NE(section, data.headers().sections.end());
    EXPECT_EQ(section->name, ".rdata");
    EXPECT_GE(section->rawOffset + section->rawSize, settings->blockOffset + block.size());
}

TEST_F(ExecutableTest, SameInputsGiveTheSameExecutable) {
    // The output's file name is part of the version resource, so both runs
    // use the same one, in different folders.
    fs::create_directories(at("first"));
    fs::create_directories(at("second"));
    ASSERT_TRUE(pack(path("first/app.exe"), {"--threads", "1"}));
    ASSERT_TRUE(pack(path("second/app.exe"), {"--threads", "2"}));
    EXPECT_TRUE(readFile(at("first/app.exe")) == readFile(at("second/app.exe")));
}

TEST_F(ExecutableTest, ListShowsRecordsAndVersionInformation) {
    ASSERT_TRUE(pack(path("tool.exe"), {"--company", "ACME", "--product", "Rocket", "--version", "4.3.2"}));
    const auto listed = runPacker({"--list", path("tool.exe")});
    ASSERT_EQ(listed.exitStatus, 0) << listed.output;
    expectContainsAll(listed.output, {
        "       50000  app.dll  (main module)\n",
        "       40000  lib\\helper.dat\n",
        "           8  readme \u00e9.txt\n",
        "3 files, 90008 bytes",
        "(file version)    4.3.2.0\n",
        "CompanyName       ACME\n",
        "ProductName       Rocket\n",
        "OriginalFilename  tool.exe\n",
    });
}

TEST_F(ExecutableTest, GivenBlockIsLinkedAsItIs) {
    const std::string malformed = "VXJ" + std::string("\x28\xB5\x2F\xFD", 4) + "not really a frame";
    writeFile(at("malformed.bin"), malformed);
    const auto result = runPacker({"--from-block", path("malformed.bin"), "-o", path("fixture.exe")});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const ImageData data(readFile(at("fixture.exe")));
    const auto settings = data.findSettings(malformed);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->payloadSize, malformed.size() - 3);
}

TEST_F(ExecutableTest, FailingLinkShowsTheToolsOutput) {
    const auto result = runPacker({"--main", path("app/app.dll"), "-o", path("app.exe"), "--cxx", "false"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.output, "'false' failed with exit status 1")) << result.output;
    EXPECT_FALSE(fs::exists(at("app.exe")));
    EXPECT_FALSE(fs::exists(at("app.exe.tmp")));
}

}  // namespace
