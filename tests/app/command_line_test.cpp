// The terminal's answers: --help and --version end the program there, in
// the session's language, and an argument it does not take is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

// The folder passed to AnswerCommandLine throughout, so the English wording is read from the build
// tree. The macro has to expand to a string literal, because the compiler joins it to the literal
// beside it.
const std::vector<QString> kBuildCatalogue = {QStringLiteral(QUORIX_APP_BUILD_DIR "/translations")};

TEST(CommandLineTest, HelpAndVersionAnswerAndEndTheProgram) {
  for (const char* help : {"--help", "-h"}) {
    const CommandLineAnswer japanese = AnswerCommandLine({help}, UiLanguage::kJapanese, kBuildCatalogue);
    EXPECT_FALSE(japanese.openWindow);
    EXPECT_EQ(japanese.exitCode, 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with"; the list of options that follows is free to grow.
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

// Refusal means exit code 2, the message on standard error and nothing on standard output, so a
// caller that reads the output never takes the message for an answer.
TEST(CommandLineTest, AnythingElseIsRefusedAndNoArgumentOpensTheWindow) {
  EXPECT_TRUE(AnswerCommandLine({}, UiLanguage::kJapanese, kBuildCatalogue).openWindow);
  const CommandLineAnswer japanese = AnswerCommandLine({"--server"}, UiLanguage::kJapanese, kBuildCatalogue);
  EXPECT_FALSE(japanese.openWindow);
  EXPECT_EQ(japanese.exitCode, 2);
  EXPECT_TRUE(japanese.standardOutput.empty());
  EXPECT_EQ(japanese.standardError,
            "quorix: 不明なオプションか引数です: --server\n使えるオプションは quorix --help で表示されます\n");
  // A bare word is refused just like an unknown option: a server name cannot be handed over this
  // way.
  const CommandLineAnswer english = AnswerCommandLine({"ntp.nict.jp"}, UiLanguage::kEnglish, kBuildCatalogue);
  EXPECT_EQ(english.exitCode, 2);
  EXPECT_EQ(english.standardError.rfind("quorix: unknown option or argument: ntp.nict.jp\n", 0), 0u)
      << english.standardError;
}

// Qt's own options, as every Qt program takes them, are left to Qt: what
// is left is the program's.
TEST(CommandLineTest, QtsOwnOptionsAreLeftToQt) {
  struct Case {
    std::vector<std::string> arguments;
    bool openWindow;
    int exitCode;
  };
  const Case cases[] = {
      {{"-platform", "xcb"}, true, 0},
      {{"-style=fusion", "--reverse"}, true, 0},
      // A value after "=" takes no next argument with it.
      {{"-style=fusion", "--help"}, false, 0},
      {{"-style", "fusion", "--help"}, false, 0},
      {{"-session", "1234_5", "-name", "quorix", "-qwindowgeometry", "300x200+10+10", "-display", ":1"}, true, 0},
      {{"--platform", "offscreen", "--help"}, false, 0},
      {{"-reverse", "--version"}, false, 0},
      // Not Qt's: a name it does not know, or an argument after a value.
      {{"-stylefusion"}, false, 2},
      {{"-display", ":1", "ntp.example"}, false, 2},
  };
  for (const Case& c : cases) {
    const CommandLineAnswer answer = AnswerCommandLine(c.arguments, UiLanguage::kEnglish, kBuildCatalogue);
    EXPECT_EQ(answer.openWindow, c.openWindow) << c.arguments.front();
    EXPECT_EQ(answer.exitCode, c.exitCode) << c.arguments.front();
  }
  EXPECT_EQ(NoDisplayMessage(UiLanguage::kEnglish, kBuildCatalogue),
            "quorix: no display was found. Start it from within a desktop session\n");
}

}  // namespace
