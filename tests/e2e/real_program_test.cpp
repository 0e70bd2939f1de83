// A real program nobody here wrote, packed with --main-exe: the zstd
// command-line program, built from the libzstd source the build has. Packed
// in either unpack mode, it writes the same files, passes the same bytes
// through pipes and ends with the same exit codes as the plain program.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/packed_run.h"

namespace {

std::string readAll(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeAll(const std::wstring& path, const std::string& bytes) {
    std::ofstream(path.c_str(), std::ios::binary) << bytes;
}

// Text that compresses, with bytes of every value in it.
std::string sampleText() {
    std::string text;
    for (int line = 0; line < 4000; ++line) {
        text += "line " + std::to_string(line) + " of the sample, " + std::string(line % 37, 'x') + "\n";
        text += static_cast<char>(line % 256);
    }
    return text;
}

class RealProgram : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = makeScratchDirectory(L"zstd");
        ASSERT_FALSE(scratch.empty());
        temp = scratch + L"\\temp";
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        useTempDirectory(options, temp);
        options.currentDirectory = scratch;
    }
    void TearDown() override { removeTree(scratch); }

    ProcessResult zstd(const wchar_t* program, const std::vector<std::wstring>& arguments,
                       const std::string& input = {}) const {
        ProcessOptions given = options;
        given.standardInput = input;
        return runPacked(program, arguments, given).process;
    }

    std::wstring scratch;
    std::wstring temp;
    ProcessOptions options;
};

TEST_F(RealProgram, PackedZstdWritesFilesPipesAndExitCodesAsThePlainOne) {
    const std::string text = sampleText();
    writeAll(scratch + L"\\sample.txt", text);
    writeAll(scratch + L"\\not-zstd.zst", "plain text, no frame\n");
    const ProcessResult plain = zstd(L"zstd.exe", {L"-q", L"-f", L"-5", L"sample.txt", L"-o", L"plain.zst"});
    ASSERT_EQ(plain.exitCode, 0u) << plain.standardError;
    const std::string compressed = readAll(scratch + L"\\plain.zst");
    ASSERT_FALSE(compressed.empty());

    for (const wchar_t* packed : {L"zstd_packed.exe", L"zstd_packed_once.exe"}) {
        SCOPED_TRACE(toUtf8(packed));
        // Files named on the command line, relative to the current directory.
        ProcessResult written = zstd(packed, {L"-q", L"-f", L"-5", L"sample.txt", L"-o", L"packed.zst"});
        EXPECT_EQ(written.exitCode, 0u) << written.standardError;
        EXPECT_EQ(readAll(scratch + L"\\packed.zst"), compressed);

        // Standard input to standard output, both pipes.
        ProcessResult piped = zstd(packed, {L"-d", L"-c", L"-q"}, compressed);
        EXPECT_EQ(piped.exitCode, 0u) << piped.standardError;
        EXPECT_EQ(piped.standardOutput, text);
        // A frame of unknown content size, as the plain program writes it.
        ProcessResult compressedPipe = zstd(packed, {L"-c", L"-q", L"-5"}, text);
        EXPECT_EQ(compressedPipe.exitCode, 0u) << compressedPipe.standardError;
        EXPECT_EQ(compressedPipe.standardOutput, zstd(L"zstd.exe", {L"-c", L"-q", L"-5"}, text).standardOutput);

        // Failures end as the plain program's do.
        const std::vector<std::vector<std::wstring>> endings = {
            {L"-t", L"-q", L"plain.zst"},
            {L"-d", L"-q", L"-f", L"not-zstd.zst", L"-o", L"out.txt"},
            {L"-q", L"no-such-file.txt"},
            {L"--no-such-option"},
        };
        for (const auto& arguments : endings) {
            ProcessResult expected = zstd(L"zstd.exe", arguments);
            ProcessResult actual = zstd(packed, arguments);
            EXPECT_EQ(actual.exitCode, expected.exitCode) << toUtf8(arguments[0] + L" " + arguments.back());
        }
    }
    // The default mode's folders are gone; the unpack-once one stays.
    std::vector<std::wstring> left = directoryEntries(temp);
    EXPECT_EQ(left, std::vector<std::wstring>{L"onefile"});
}

}  // namespace
