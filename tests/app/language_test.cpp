// The window's language: Japanese, its own, for a Japanese locale and the
// C locale; English for every other, through the catalogue the build makes.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTranslator>

#include <chrono>
#include <map>
#include <string>

#include "Quorix1.h"
#include "Unit2.h"
#include "application.h"
#include "language.h"
#include "log_view.h"
#include "platform/files.h"
#include "questions.h"
#include "tests/app/form_fixture.h"
#include "tests/support/sntp_responder.h"

namespace {

TEST(UiLanguageTest, FollowsTheFirstLanguageOfTheSessionsLocale) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env environment;
    UiLanguage language;
  };
  const Case cases[] = {
      {{{"LANG", "ja_JP.UTF-8"}}, UiLanguage::kJapanese},
      {{{"LANG", "en_US.UTF-8"}}, UiLanguage::kEnglish},
      {{{"LANG", "de_DE.UTF-8"}}, UiLanguage::kEnglish},
      // The C locale is the program's own language; gettext reads no
      // LANGUAGE under it.
      {{}, UiLanguage::kJapanese},
      {{{"LANG", "C"}}, UiLanguage::kJapanese},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, UiLanguage::kJapanese},
      {{{"LANG", "POSIX"}}, UiLanguage::kJapanese},
      // Only the first language counts: ja:en is Japanese, en:ja English.
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ja:en"}}, UiLanguage::kJapanese},
      {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "en:ja"}}, UiLanguage::kEnglish},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ":ja_JP"}}, UiLanguage::kJapanese},
      // LC_ALL, then LC_MESSAGES, over LANG.
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, UiLanguage::kJapanese},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}}, UiLanguage::kEnglish},
      {{{"LANG", "en_GB.UTF-8"}, {"LC_ALL", "C"}}, UiLanguage::kJapanese},
      // LC_ALL over LC_MESSAGES, either way round.
      {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, UiLanguage::kEnglish},
      {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}}, UiLanguage::kJapanese},
      // C.utf8, glibc's other spelling of C.UTF-8, is the C locale too.
      {{{"LANG", "C.utf8"}}, UiLanguage::kJapanese},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "C.utf8"}}, UiLanguage::kJapanese},
  };
  for (const Case& c : cases) {
    const auto language = ChooseUiLanguage([&c](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    std::string described;
    for (const auto& [name, value] : c.environment) described += name + "=" + value + " ";
    EXPECT_EQ(language, c.language) << described;
  }
}

TEST(UiLanguageTest, JapaneseLoadsQtsOwnTextsOnlyAtTheFirstContextMenu) {
  auto& application = *QCoreApplication::instance();
  const auto before = application.findChildren<QTranslator*>().size();
  const QString copy = QCoreApplication::translate("QLineEdit", "&Copy");
  InstallTranslations(application, UiLanguage::kJapanese, QString());
  EXPECT_EQ(application.findChildren<QTranslator*>().size(), before) << "loaded at start-up";
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), copy);

  QWidget widget;
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
  QCoreApplication::sendEvent(&widget, &menu);
  const auto loaded = application.findChildren<QTranslator*>();
  ASSERT_EQ(loaded.size(), before + 1) << "qtbase_ja.qm (qt6-translations-l10n) was not loaded";
  EXPECT_TRUE(loaded.back()->language().startsWith(QStringLiteral("ja"))) << loaded.back()->language().toStdString();
  EXPECT_FALSE(loaded.back()->isEmpty());
  QCoreApplication::removeTranslator(loaded.back());
  delete loaded.back();
}

// The windows made after the English catalogue was installed, as the
// program makes them under an English locale.
class EnglishWindowTest : public FormFixture {
 protected:
  void SetUp() override {
    translator_ = new QTranslator(QCoreApplication::instance());
    ASSERT_TRUE(translator_->load(QStringLiteral("quorix_en"), QStringLiteral(QUORIX_APP_BUILD_DIR "/translations")));
    QCoreApplication::installTranslator(translator_);
    FormFixture::SetUp();
  }
  void TearDown() override {
    FormFixture::TearDown();
    QCoreApplication::removeTranslator(translator_);
    delete translator_;
  }

  QTranslator* translator_ = nullptr;
};

TEST_F(EnglishWindowTest, CaptionsAndTheLogAreEnglish) {
  EXPECT_EQ(form1_->Button1->text(), "Correct");
  EXPECT_EQ(form1_->Button2->text(), "Quit");
  EXPECT_EQ(form1_->Button6->text(), "HELP");
  EXPECT_EQ(form1_->Memo1->accessibleName(), "Log");
  EXPECT_EQ(form2_->windowTitle(), "Help");
  EXPECT_TRUE(form2_->Memo1->toPlainText().startsWith("Quorix ver 1.00 2005.12.30\nA program to set"));

  // A line from the layers below the window, worded through the catalogue.
  ShowAndActivate();
  form1_->ComboBox1->setEditText(QString());
  form1_->Button1->click();
  WaitForAttemptEnd(*form1_);
  EXPECT_EQ(form1_->Memo1->toPlainText(), "Name lookup failed\nCause: no server name was entered\n");

  // And a file error, with its path.
  const quorix::platform::FileError error(QUORIX_TEXT("FileError", "ファイル %1 は開けません"), "/x/sever.dat");
  EXPECT_EQ(error.Worded(TranslateThroughQt()), "Cannot open the file /x/sever.dat");
  EXPECT_STREQ(error.what(), "ファイル /x/sever.dat は開けません");
}

// The bound beside the offset, and after the step the clock's own, worded
// in English as a person reads them; the help says what it is.
TEST_F(EnglishWindowTest, TheBoundIsSaidWithTheOffsetAndAfterTheStep) {
  quorix::testing::SntpResponder responder;
  responder.SetTransmit(2208988800u + 1135938094u, 0);
  form1_->syncSettings.serverPort = responder.port();
  form1_->syncSettings.localPort = 0;
  form1_->syncServices.stepClock = [](quorix::platform::ClockOffset) {
    return quorix::platform::ClockStep::kStepped;
  };
  ShowAndActivate();
  form1_->ComboBox1->setEditText("127.0.0.1");
  form1_->Button1->click();
  WaitForAttemptEnd(*form1_);
  const QString log = form1_->Memo1->toPlainText();
  const auto measured =
      QRegularExpression(R"(\nOffset [+-][0-9]+\.[0-9]{3} s \(±(0\.0[0-9]{2}) s\)  round trip )").match(log);
  const auto stepped =
      QRegularExpression(R"(\nThe clock is set to the NTP server's time, now right to within ±(0\.0[0-9]{2}) s\n$)")
          .match(log);
  ASSERT_TRUE(measured.hasMatch()) << log.toStdString();
  ASSERT_TRUE(stepped.hasMatch()) << log.toStdString();
  // No closer than the answer it was set by.
  EXPECT_GE(stepped.captured(1).toDouble(), measured.captured(1).toDouble());
  bool inSight = false;
  CloseHelpWith([&] {
    EXPECT_TRUE(form2_->Memo1->toPlainText().contains("± after the offset: the true offset lies within it"))
        << form2_->Memo1->toPlainText().toStdString();
    inSight = LastTextInSight(*form2_->Memo1);
    form2_->close();
  });
  // The English help, longer, still has every line in sight.
  EXPECT_TRUE(inSight);
}

// The question before a step says the offset in the units a person
// reads, and the time it would set; an offset of whole hours names the
// usual causes. In both languages.
struct QuestionWordsCase {
  std::chrono::nanoseconds offset;
  const char* japanese;
  const char* english;
  bool wholeHours;
};

void ExpectQuestionWords(bool english) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const QuestionWordsCase cases[] = {
      {milliseconds(5500), "このパソコンの時計は 「ntp.example」 より 5.500 秒遅れています。",
       "This computer's clock is 5.500 seconds behind “ntp.example”.", false},
      {seconds(-1000), "このパソコンの時計は 「ntp.example」 より 16 分 40 秒進んでいます。",
       "This computer's clock is 16 min 40 s ahead of “ntp.example”.", false},
      {hours(2) + milliseconds(3), "このパソコンの時計は 「ntp.example」 より 2 時間遅れています。",
       "This computer's clock is 2 hours behind “ntp.example”.", true},
      {-hours(1) - seconds(40), "このパソコンの時計は 「ntp.example」 より 1 時間 1 分進んでいます。",
       "This computer's clock is 1 h 1 min ahead of “ntp.example”.", true},
      {hours(5) + std::chrono::minutes(30), "このパソコンの時計は 「ntp.example」 より 5 時間 30 分遅れています。",
       "This computer's clock is 5 h 30 min behind “ntp.example”.", true},
      {hours(3) + std::chrono::minutes(7), "このパソコンの時計は 「ntp.example」 より 3 時間 7 分遅れています。",
       "This computer's clock is 3 h 7 min behind “ntp.example”.", false},
      {seconds(1'262'304'000), "このパソコンの時計は 「ntp.example」 より 40 年 (1262304000 秒)遅れています。",
       "This computer's clock is 40 years (1262304000 seconds) behind “ntp.example”.", false},
      {-seconds(86'400 * 3), "このパソコンの時計は 「ntp.example」 より 3 日 (259200 秒)進んでいます。",
       "This computer's clock is 3 days (259200 seconds) ahead of “ntp.example”.", false},
      // Each figure rounded to the unit it names.
      {hours(47), "このパソコンの時計は 「ntp.example」 より 1 日 23 時間 (169200 秒)遅れています。",
       "This computer's clock is 1 day 23 h (169200 seconds) behind “ntp.example”.", false},
      {std::chrono::minutes(59) + milliseconds(59'700), "このパソコンの時計は 「ntp.example」 より 1 時間遅れています。",
       "This computer's clock is 1 hour behind “ntp.example”.", true},
      {std::chrono::microseconds(59'999'700), "このパソコンの時計は 「ntp.example」 より 1 分 0 秒遅れています。",
       "This computer's clock is 1 min 0 s behind “ntp.example”.", false},
      {seconds(31'556'952 + 183 * 86'400), "このパソコンの時計は 「ntp.example」 より 2 年 (47368152 秒)遅れています。",
       "This computer's clock is 2 years (47368152 seconds) behind “ntp.example”.", false},
  };
  for (const QuestionWordsCase& c : cases) {
    quorix::sync::StepQuestion question;
    question.offset = c.offset;
    question.server = question.address = "ntp.example";
    question.farStep = true;
    question.timeToSet = 2'398'242'094;  // 2045-12-30 10:21:34 UTC
    const QString text = PauseQuestionText(question);
    EXPECT_EQ(text.toStdString(), english ? c.english : c.japanese);
    const QString details = PauseQuestionDetails(question);
    EXPECT_TRUE(details.contains("2045")) << details.toStdString();
    EXPECT_EQ(details.contains(english ? "time zone" : "タイムゾーン"), c.wholeHours) << details.toStdString();
    if (c.wholeHours) {
      // Where to look, besides the step; in English, sentences apart.
      EXPECT_TRUE(details.contains(english ? "Date & Time settings" : "「日付と時刻」の設定")) << details.toStdString();
      EXPECT_FALSE(details.contains(QRegularExpression(R"([.?!][A-Z])"))) << details.toStdString();
    }
    EXPECT_EQ(NoByDefault(question), std::chrono::abs(c.offset) >= std::chrono::hours(24 * 365));
  }
}

TEST(QuestionWordsTest, OffsetsInUnitsAPersonReadsAndTheTimeItWouldSet) { ExpectQuestionWords(false); }

TEST_F(EnglishWindowTest, TheQuestionsWordsAreEnglish) { ExpectQuestionWords(true); }

}  // namespace
