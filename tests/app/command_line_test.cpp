// The terminal's answers: --help and --version end the program there, in
// the session's language, and an argument it does not take is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

const std::vector<QString> kBuildCatalogue = {QStringLiteral(QUORIX_APP_BUILD_DIR "/translations")};

TEST(CommandLineTest, HelpAndVersionAnswerAndEndTheProgram) {
  for (const char* help : {"--help", "-h"}) {
    const CommandLineAnswer japanese = AnswerCommandLine({help}, UiLanguage::kJapanese, kBuildCatalogue);
    EXPECT_FALSE(japanese.openWindow);
    EXPECT_EQ(japanese.exitCode, 0);
    EXPECT_EQ(japanese.standardOutput.rfind("使い方: quorix [オプション]\n", 0), 0u) << japanese.standardOutput;
    EXPECT_NE(japanese.standardOutput.find("--version"), std::string::npos);
    EXPECT_TRUE(japanese.standardError.empty());
    const CommandLineAnswer english = AnswerCommandLine({help}, UiLanguage::kEnglish, kBuildCatalogue);
    EXPECT_EQ(english.standardOutput.rfind("Usage: quorix [OPTION]\n", 0), 0u) << english.standardOutput;
  }
  const CommandLineAnswer version = AnswerCommandLine({"--version"}, UiLanguage::kEnglish, kBuildCatalogue);
  EXPECT_FALSE(version.openWindow);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.standardOutput, "quorix 1.00\n");
}

TEST(CommandLineTest, AnythingElseIsRefusedAndNoArgumentOpensTheWindow) {
  EXPECT_TRUE(AnswerCommandLine({}, UiLanguage::kJapanese, kBuildCatalogue).openWindow);
  const CommandLineAnswer japanese = AnswerCommandLine({"--server"}, UiLanguage::kJapanese, kBuildCatalogue);
  EXPECT_FALSE(japanese.openWindow);
  EXPECT_EQ(japanese.exitCode, 2);
  EXPECT_TRUE(japanese.standardOutput.empty());
  EXPECT_EQ(japanese.standardError,
            "quorix: 不明なオプションか引数です: --server\n使えるオプションは quorix --help で表示されます\n");
  const CommandLineAnswer english = AnswerCommandLine({"ntp.nict.jp"}, UiLanguage::kEnglish, kBuildCatalogue);
  EXPECT_EQ(english.exitCode, 2);
  EXPECT_EQ(english.standardError.rfind("quorix: unknown option or argument: ntp.nict.jp\n", 0), 0u)
      << english.standardError;
}

}  // namespace
