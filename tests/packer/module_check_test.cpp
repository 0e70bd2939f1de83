// What the packer checks in the images it packs before it compresses
// anything: the main module is a 64-bit DLL that exports run_code.
#include <gtest/gtest.h>

#include "base/pack_error.h"
#include "image/module_image.h"
#include "tests/packer/image_fixture.h"
#include "tests/packer/temp_directory.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::span<const unsigned char> asBytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(ModuleImageTest, ReadsKindExportsAndBothImportTables) {
    const std::string bytes = imageBytes({.exports = {"run_code", "helper"},
                                          .imports = {"KERNEL32.dll", "libfoo.dll"},
                                          .delayImports = {"late.dll"}});
    const ModuleImage image = readModuleImage(asBytes(bytes), "app.dll");
    EXPECT_TRUE(image.library);
    EXPECT_TRUE(image.pe32Plus);
    EXPECT_EQ(image.machine, 0x8664);
    EXPECT_EQ(image.exports, (std::vector<std::string>{"run_code", "helper"}));
    EXPECT_EQ(image.imports, (std::vector<std::string>{"KERNEL32.dll", "libfoo.dll"}));
    EXPECT_EQ(image.delayImports, (std::vector<std::string>{"late.dll"}));
    EXPECT_EQ(imageKindText(image), "library");
    EXPECT_NO_THROW(requireImageRole(image, ImageRole::library, "app.dll"));

    const ModuleImage program = readModuleImage(asBytes(imageBytes({.library = false, .exports = {}})), "tool.exe");
    EXPECT_FALSE(program.library);
    EXPECT_TRUE(program.exports.empty());
    EXPECT_NO_THROW(requireImageRole(program, ImageRole::program, "tool.exe"));
    EXPECT_THROW(requireImageRole(image, ImageRole::program, "app.dll"), PackError);
}

// Every cut of a real image is refused with a message, never read past its end.
TEST(ModuleImageTest, EveryTruncationIsRefusedCleanly) {
    const std::string bytes = imageBytes({.exports = {"run_code"}, .imports = {"a.dll"}, .delayImports = {"b.dll"}});
    for (size_t size = 0; size < bytes.size(); size += 7) {
        const std::string cut = bytes.substr(0, size);
        EXPECT_THROW(readModuleImage(asBytes(cut), "cut.dll"), PackError) << size;
    }
}

class MainModuleTest : public testing::Test {
protected:
    fs::path at(const fs::path& relative) const { return work.path() / relative; }
    TempDirectory work;
};

TEST_F(MainModuleTest, AnythingButA64BitLibraryWithRunCodeIsRefused) {
    const std::string library = imageBytes({});
    const struct {
        const char* file;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"app.dll", imageBytes({.exports = {"start", "stop"}}), "'FILE' exports no run_code (it exports: start, stop)"},
        {"bare.dll", imageBytes({.exports = {}}), "'FILE' exports no run_code (it exports nothing)"},
        {"app32.dll", imageBytes({.machine = 0x14C, .pe32Plus = false}), "'FILE' is a 32-bit library; the launcher is 64-bit"},
        {"arm.dll", imageBytes({.machine = 0xAA64}), "'FILE' is an ARM64 library; the launcher is x86-64"},
        {"tool.exe", imageBytes({.library = false}), "'FILE' is a program, not a library"},
        {"tool32.exe", imageBytes({.library = false, .machine = 0x14C, .pe32Plus = false}),
         "'FILE' is a 32-bit program, not a library"},
        {"notes.txt", "just some words\n", "'FILE' is no Windows image (it does not start with MZ)"},
        {"empty.dll", "", "'FILE' is an empty file, no Windows image"},
        {"cut.dll", library.substr(0, 300), "'FILE' is a damaged or truncated Windows image"},
        {"cut_tables.dll", library.substr(0, 0x220), "'FILE' is a damaged or truncated Windows image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path main = writeFile(at(c.file), c.bytes);
        for (const char* mode : {"--block-only", "--quiet"}) {
            const auto result = runPacker({mode, "--main", main.string(), "-o", at("out.bin").string()});
            EXPECT_EQ(result.exitStatus, 1) << result.output;
            std::string expected = c.message;
            expected.replace(expected.find("FILE"), 4, main.string());
            EXPECT_EQ(result.output.rfind("onefile-pack: error: " + expected, 0), 0u) << result.output;
            EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
            EXPECT_FALSE(fs::exists(at("out.bin")));
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), std::size(cases));
}

}  // namespace
