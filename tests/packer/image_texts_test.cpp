#include "image/image_texts.h"

#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace {

PackRequest parse(std::vector<std::string> arguments) { return parseCommandLine(arguments); }

TEST(ImageTexts, DefaultsComeFromTheMainModuleAndTheOutput) {
    const auto request = parse({"--main", "build/My App.dll", "-o", "dist/tool-\u00e9.exe"});
    const ImageIdentity identity = imageIdentity(request.identity, request.mainModule, request.output);
    EXPECT_EQ(identity.productName, u"My App");
    EXPECT_EQ(identity.fileDescription, u"My App");
    EXPECT_EQ(identity.companyName, u"");
    EXPECT_EQ(identity.legalCopyright, u"");
    EXPECT_EQ(identity.legalTrademarks, u"");
    EXPECT_EQ(identity.originalFilename, u"tool-\u00e9.exe");
    EXPECT_EQ(identity.internalName, u"tool-\u00e9");
    EXPECT_EQ(identity.assemblyName, "My_App");
    EXPECT_EQ(identity.version, "1.1.1");
}

TEST(ImageTexts, GivenTextsWinAndTheSettingsShareThem) {
    const auto request = parse({"--main", "app.dll", "-o", "app.exe", "--company", "ACME", "--product", "Rocket",
                                "--description", "Goes up", "--copyright", "(c) ACME", "--trademarks", "TM",
                                "--internal-name", "rocket", "--original-filename", "rocket.exe",
                                "--assembly-name", "Acme.Rocket", "--version", "3.4"});
    const ImageIdentity identity = imageIdentity(request.identity, request.mainModule, request.output);
    EXPECT_EQ(identity.productName, u"Rocket");
    EXPECT_EQ(identity.fileDescription, u"Goes up");
    EXPECT_EQ(identity.legalCopyright, u"(c) ACME");
    EXPECT_EQ(identity.legalTrademarks, u"TM");
    EXPECT_EQ(identity.internalName, u"rocket");
    EXPECT_EQ(identity.originalFilename, u"rocket.exe");
    EXPECT_EQ(identity.assemblyName, "Acme.Rocket");

    const BuildSettingsTexts settings = buildSettingsTexts(request.directorySpec, identity, u"lib\\rocket.dll");
    EXPECT_EQ(settings, (BuildSettingsTexts{std::u16string(defaultDirectorySpec), u"ACME", u"3.4", u"3.4", u"3.4",
                                            u"lib\\rocket.dll"}));
}

TEST(ImageTexts, WithoutAMainModuleTheProductIsNamedAfterTheOutput) {
    const auto request = parse({"--from-block", "b.bin", "-o", "out/\u00fcber.exe"});
    const ImageIdentity identity = imageIdentity(request.identity, request.output, request.output);
    EXPECT_EQ(identity.productName, u"\u00fcber");
    EXPECT_EQ(identity.assemblyName, "_ber");
}

}  // namespace
