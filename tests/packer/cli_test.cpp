// onefile-pack as a user runs it: exit statuses, messages, what it leaves
// behind, and --list.
#include <gtest/gtest.h>

#include "host/temp_directory.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

class CliTest : public testing::Test {
protected:
    void SetUp() override {
        writeFile(at("app/app.dll"), sampleBytes(20000, 1));
        writeFile(at("app/data/numbers.txt"), "1 2 3 4 5 6 7 8 9\n");
        writeFile(at("app/\u00fc\u00df/\u65e5\u672c.txt"), "");
    }
    fs::path at(const fs::path& relative) const { return work.path() / relative; }
    std::string path(const fs::path& relative) const { return at(relative).string(); }

    // The folder holds nothing named like the output, finished or partial.
    void expectNoOutput(const fs::path& output) const {
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
    }

    TempDirectory work;
};

TEST_F(CliTest, HelpDescribesTheUsage) {
    const auto result = runPacker({"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(contains(result.output, "Usage:"));
    EXPECT_TRUE(contains(result.output, "--block-only"));
}

TEST_F(CliTest, WrongUsageExitsWithStatus2AndWritesNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--main", path("app/app.dll")},
        {"--main", path("app/app.dll"), "-o", path("out.bin"), "--block-only", "--level", "99"},
        {"--main", path("app/app.dll"), "-o", path("out.bin"), "--block-only", "--no-such-option"},
    };
    for (const auto& arguments : cases) {
        const auto result = runPacker(arguments);
        EXPECT_EQ(result.exitStatus, 2) << result.output;
        EXPECT_TRUE(contains(result.output, "--help")) << result.output;
        expectNoOutput(at("out.bin"));
    }
}

TEST_F(CliTest, FailuresExitWithStatus1AndLeaveNoPartialOutput) {
    writeFile(at("bad/CON.txt"), "x");
    struct Case {
        std::vector<std::string> arguments;
        const char* messagePart;
    };
    const std::string output = path("out.bin");
    const std::vector<Case> cases = {
        {{"--block-only", "--main", path("app/missing.dll"), "-o", output}, "does not exist"},
        {{"--block-only", "--main", path("app/app.dll"), "--dir", path("bad"), "-o", output}, "reserved device name"},
        {{"--block-only", "--main", path("app/app.dll"), "-o", path("no/such/folder/out.bin")}, "does not exist"},
        // Fails only after the block is written, at the link step.
        {{"--main", path("app/app.dll"), "--kit", path("app"), "-o", output}, "launcher kit"},
        {{"--list", path("app/data/numbers.txt")}, "no payload block"},
    };
    for (const auto& c : cases) {
        const auto result = runPacker(c.arguments);
        EXPECT_EQ(result.exitStatus, 1) << result.output;
        EXPECT_TRUE(contains(result.output, c.messagePart)) << result.output;
        expectNoOutput(output);
    }
}

TEST_F(CliTest, BlockIsListedWithItsRecords) {
    const auto packed = runPacker({"--block-only", "--main", path("app/app.dll"), "--dir", path("app"), "-o",
                                   path("app.bin"), "--level", "3"});
    ASSERT_EQ(packed.exitStatus, 0) << packed.output;
    EXPECT_TRUE(contains(packed.output, "packed 3 files, 20018 bytes in, ")) << packed.output;
    EXPECT_TRUE(contains(packed.output, " bytes out, ratio ")) << packed.output;

    const auto listed = runPacker({"--list", path("app.bin")});
    ASSERT_EQ(listed.exitStatus, 0) << listed.output;
    expectContainsAll(listed.output, {
        "       20000  app.dll  (main module)\n",
        "          18  data\\numbers.txt\n",
        "           0  \u00fc\u00df\\\u65e5\u672c.txt\n",
        "3 files, 20018 bytes",
        "content checksum yes",
    });
    EXPECT_FALSE(contains(listed.output, "note:")) << listed.output;
}

TEST_F(CliTest, DamagedBlockIsReportedNotListed) {
    ASSERT_EQ(runPacker({"--block-only", "--main", path("app/app.dll"), "-o", path("app.bin"), "--quiet"}).exitStatus, 0);
    std::string block = readFile(at("app.bin"));
    block[block.size() / 2] ^= 0x40;
    writeFile(at("damaged.bin"), block);
    const auto listed = runPacker({"--list", path("damaged.bin")});
    EXPECT_EQ(listed.exitStatus, 1) << listed.output;
    EXPECT_TRUE(contains(listed.output, "damaged")) << listed.output;
}

TEST_F(CliTest, QuietPrintsNothingOnSuccess) {
    const auto result = runPacker({"--block-only", "--main", path("app/app.dll"), "-o", path("app.bin"), "--quiet"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
}

}  // namespace
