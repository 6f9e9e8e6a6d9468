/*
 * Checks the text the log holds against the text it draws, and the way an exception becomes an
 * error box. The wording and title of a box are tested as plain functions. The tests that raise
 * exceptions first swap the shared presenter for one that records, as a modal box would stop the
 * run. One of them goes the whole way, from a press of the button through an attempt to the
 * recorded box.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>

#include <stdexcept>
#include <vector>

#include "Quorix1.h"
#include "application.h"
#include "log_view.h"
#include "tests/app/form_fixture.h"
#include "tests/support/any_year.h"
#include "tests/support/sntp_responder.h"

namespace {

TEST(LogViewTest, HoldsWhatWasAppendedAndBreaksOnlyAtCrLf) {
  TLogView log;
  log.Append("ローカル時刻     Fri Dec 30 19:21:34 2005\n");
  log.Append("\r\nNTPサーバの時刻に同期しました");
  log.Append("\nError: 時刻の設定に失敗\n");
  // Append adds "\r\n" to what it is given, and Text() returns every character. On screen a lone
  // "\n" breaks nothing: "2005\n" plus "\r\n" draws one line end, not two.
  EXPECT_EQ(log.Text(),
            "ローカル時刻     Fri Dec 30 19:21:34 2005\n\r\n"
            "\r\nNTPサーバの時刻に同期しました\r\n"
            "\nError: 時刻の設定に失敗\n\r\n");
  EXPECT_EQ(log.toPlainText(),
            "ローカル時刻     Fri Dec 30 19:21:34 2005\n"
            "\nNTPサーバの時刻に同期しました\n"
            "Error: 時刻の設定に失敗\n");
  log.Clear();
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(log.toPlainText(), "");
}

TEST(ErrorBoxTest, FullStopIsAddedAfterCharactersThatSortAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  // The last character is compared with the full stop by code: "2" and "?" come after it and get
  // one, while ")", "-" and "!" come before it and do not. An empty message stays empty.
  for (const Case& c : {Case{"ファイル /x/sever.dat を作成できません", "ファイル /x/sever.dat を作成できません."},
                        Case{"done.", "done."}, Case{"why?", "why?."}, Case{"stop!", "stop!"},
                        Case{"(a-b)", "(a-b)"}, Case{"a-", "a-"}, Case{"1/2", "1/2."}, Case{"", ""}}) {
    EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
  }
}

TEST(ErrorBoxTest, TitleIsTheProgramNameCapitalised) {
  EXPECT_EQ(ApplicationTitle("/opt/bin/quorix"), "Quorix");
  EXPECT_EQ(ApplicationTitle("/opt/bin/QUORIX.EXE"), "Quorix");
  // Only the last extension is dropped, so "bin" stays.
  EXPECT_EQ(ApplicationTitle("quorix.bin.old"), "Quorix.bin");
}

// The presenter is shared by the whole process. It is put back afterwards because the recording
// one points into this fixture.
class RecordedErrorBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CurrentErrorBoxPresenter();
    CurrentErrorBoxPresenter() = [this](const ErrorBox& box) { boxes_.push_back(box); };
  }
  void TearDown() override { CurrentErrorBoxPresenter() = saved_; }

  ErrorBoxPresenter saved_;
  std::vector<ErrorBox> boxes_;
};

TEST_F(RecordedErrorBoxes, HandlerExceptionIsShownOnceAndTheProgramCarriesOn) {
  TForm1 form;
  form.syncServices.stepClock = [](quorix::platform::ClockOffset) -> quorix::platform::ClockStep {
    throw std::runtime_error("ストリームへの書き込みエラー");
  };
  quorix::testing::SntpResponder responder;
  // NTP counts seconds from 1900 and Unix from 1970; 2208988800 is the distance between them.
  responder.SetTransmit(2208988800u + 1135938094u, 0);
  form.syncSettings.serverPort = responder.port();
  form.syncSettings.localPort = 0;
  quorix::testing::AllowAnyYear(form.syncSettings);
  form.ComboBox1->setEditText("127.0.0.1");

  form.Button1->click();
  WaitForAttemptEnd(form);

  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, ApplicationTitle(QCoreApplication::applicationFilePath()));
  EXPECT_EQ(boxes_[0].text, "ストリームへの書き込みエラー.");
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes_[0].buttons, QMessageBox::Ok);

  // The window still works afterwards.
  form.Button3->click();
  EXPECT_EQ(form.Memo1->Text(), "");
}

TEST_F(RecordedErrorBoxes, ForeignExceptionShowsAnEmptyMessage) {
  // An int has no what() to show, yet the box still appears.
  RunHandler([] { throw 42; });
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "");
}

}  // namespace
