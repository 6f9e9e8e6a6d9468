#include <gtest/gtest.h>

#include <QDateTime>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Quorix1.h"
#include "Unit2.h"
#include "application.h"
#include "design_scale.h"
#include "log_view.h"
#include "tests/app/form_fixture.h"
#include "tests/support/sntp_responder.h"
#include "tests/support/synchronised.h"

namespace {

class MainWindowTest : public FormFixture {};

// What a screen reader's "press" does to a button.
void PressAsAScreenReaderDoes(QWidget* button) {
  // The action goes through the accessibility interface and makes no mouse or key event, so a
  // guard that only filtered those events would not stop it. A failed ASSERT here leaves this
  // helper only; the calling test goes on.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
  ASSERT_NE(accessible, nullptr);
  ASSERT_NE(accessible->actionInterface(), nullptr);
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

TEST_F(MainWindowTest, FirstActivationClearsTheLogAndPlacesTheWindow) {
  // Until the first activation the controls still hold their design-time texts, which is how the
  // test can tell that activation did the work.
  EXPECT_EQ(form1_->Memo1->Text(), "Memo1");
  EXPECT_EQ(form1_->Label5->text(), "Label5");
  ShowAndActivate();
  EXPECT_EQ(form1_->Memo1->Text(), "");
  EXPECT_EQ(form1_->Memo1->toPlainText(), "");
  EXPECT_EQ(form1_->pos(), QPoint(300, 170));
  EXPECT_NE(form1_->Label5->text(), "Label5");
  // The first entry of the list is preselected. With an empty list both sides are empty strings
  // and still agree.
  EXPECT_EQ(form1_->ComboBox1->currentText(), form1_->ComboBox1->itemText(0));
  EXPECT_TRUE(errorBoxes_.empty());
}

TEST_F(MainWindowTest, AnEarlierRunsUnfinishedPauseIsMendedAndSaidAtTheStart) {
  const struct {
    quorix::platform::MendOutcome outcome;
    QString logged;
  } cases[] = {
      {quorix::platform::MendOutcome::kNothingToMend, ""},
      {quorix::platform::MendOutcome::kWasOn, ""},
      {quorix::platform::MendOutcome::kTurnedOn, "前回の補正で止めたままになっていた自動時刻同期を有効に戻しました\n\r\n"},
      {quorix::platform::MendOutcome::kCouldNotTurnOn,
       "Error: 前回の補正で止めた自動時刻同期を有効に戻せませんでした。デスクトップの「日付と時刻」の設定で"
       "時刻の自動設定を有効にしてください (端末では timedatectl set-ntp true)\n\r\n"},
  };
  for (const auto& c : cases) {
    mendOutcome_ = c.outcome;
    CreateForms();
    ShowAndActivate();
    (void)QTest::qWaitFor([&] { return form1_->Memo1->Text() == c.logged; }, 10000);
    EXPECT_EQ(form1_->Memo1->Text(), c.logged);
  }
}

TEST_F(MainWindowTest, LaterActivationsMoveNothingAndKeepTheLog) {
  ShowAndActivate();
  form1_->move(40, 60);
  form1_->Memo1->Append("kept");

  // The help is closed once by its button and once by close(), as each way hands the activation
  // back to the main window.
  CloseHelpWith([this] { QTest::mouseClick(form2_->Button1, Qt::LeftButton); });
  EXPECT_FALSE(form2_->isVisible());
  CloseHelpWith([this] { form2_->close(); });
  EXPECT_FALSE(form2_->isVisible());

  // A second top-level window takes the activation away, so that the main window is activated anew
  // without the help being involved.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  form1_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form1_.get()));

  // A repeated first-time setup would show here as a window back at (300, 170) and an empty log.
  EXPECT_EQ(form1_->pos(), QPoint(40, 60));
  EXPECT_EQ(form1_->Memo1->Text(), "kept\r\n");
}

TEST_F(MainWindowTest, ClearButtonEmptiesTheLogAndNothingElse) {
  ShowAndActivate();
  form1_->Memo1->Append("one");
  form1_->ComboBox1->setEditText("typed");
  // Read after the activation, which itself places the window and clears the log, so that any
  // difference below comes from the click.
  const QPoint place = form1_->pos();
  const int entries = form1_->ComboBox1->count();

  QTest::mouseClick(form1_->Button3, Qt::LeftButton);

  EXPECT_EQ(form1_->Memo1->Text(), "");
  EXPECT_EQ(form1_->ComboBox1->currentText(), "typed");
  EXPECT_EQ(form1_->ComboBox1->count(), entries);
  EXPECT_EQ(form1_->pos(), place);
}

TEST_F(MainWindowTest, ExitButtonAndCloseBoxBothEndTheEventLoop) {
  for (const bool byButton : {true, false}) {
    ShowAndActivate();
    // The delay of 0 puts the action into the event queue, so it runs once exec() has started. A
    // quit asked for before the loop runs would have no effect, and exec() would go on until the
    // guard ends it.
    QTimer::singleShot(0, form1_.get(), [this, byButton] {
      if (byButton) {
        QTest::mouseClick(form1_->Button2, Qt::LeftButton);
      } else {
        form1_->close();  // what the window manager's close box asks for
      }
    });
    // Should the loop not end, this ends it with a code the test rejects.
    // A timer of this scope's own: one left pending would end whatever loop
    // a later test runs, its dialogs' included.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(5000);
    // 0 is the code of an ordinary quit; the guard's 7 tells a loop that had to be stopped apart
    // from one that ended by itself.
    EXPECT_EQ(QCoreApplication::exec(), 0) << (byButton ? "Button2" : "close box");
    EXPECT_FALSE(form1_->isVisible());
  }
}

TEST_F(MainWindowTest, CorrectionButtonLogsTheAttemptForTheEntryText) {
  quorix::testing::SntpResponder responder;
  responder.SetTransmit(2208988800u + 1135938094u, 0);
  std::vector<quorix::platform::ClockOffset> settings;
  form1_->syncSettings.serverPort = responder.port();
  form1_->syncSettings.localPort = 0;
  // The setter runs on the attempt's thread. The vector needs no lock because it is read only
  // after the attempt has ended. The failure it returns is what puts the error line at the end of
  // the log.
  form1_->syncServices.stepClock = [&settings](quorix::platform::ClockOffset offset) {
    settings.push_back(offset);
    return quorix::platform::ClockStep::kFailed;
  };
  ShowAndActivate();
  form1_->ComboBox1->setEditText("127.0.0.1");

  QTest::mouseClick(form1_->Button1, Qt::LeftButton);
  WaitForAttemptEnd(*form1_);

  const QString log = form1_->Memo1->Text();
  const QString server = QString::fromStdString(quorix::platform::TimeLineText(1135938094));
  EXPECT_TRUE(log.startsWith("ローカル時刻     ")) << log.toStdString();
  // Greater than 0, not just found: the server's line has to come after the local time line that
  // opens the log.
  const qsizetype serverLine = log.indexOf("NTPサーバ時刻 " + server + "\r\n時刻のずれ ");
  EXPECT_GT(serverLine, 0) << log.toStdString();
  EXPECT_TRUE(log.endsWith(" 秒  応答 127.0.0.1\n\r\n\nError: 時刻の設定に失敗\n\r\n"))
      << log.toStdString();
  EXPECT_EQ(settings.size(), 1u);
  EXPECT_EQ(responder.Requests().size(), 1u);
}

TEST_F(MainWindowTest, WindowStaysAliveWhileTheClockSettingWaits) {
  quorix::testing::SntpResponder responder;
  responder.SetTransmit(2208988800u + 1135938094u, 0);
  form1_->syncSettings.serverPort = responder.port();
  form1_->syncSettings.localPort = 0;
  // The setting waits, as for the password dialog, until this thread has
  // looked at the window; a frozen window would never look, and the
  // setting gives up after 10 s.
  std::promise<void> looked;
  // A promise gives out its future only once, so it is taken here and the setter waits on it by
  // reference.
  std::future<void> lookedFuture = looked.get_future();
  std::vector<std::thread::id> setterThreads;
  // Blocks the attempt's thread, not the window's. Should the window freeze, the timer that
  // releases it cannot run; the wait then ends as kFailed and the success line is missing, so the
  // test fails instead of hanging.
  form1_->syncServices.stepClock = [&](quorix::platform::ClockOffset) {
    setterThreads.push_back(std::this_thread::get_id());
    return lookedFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready
               ? quorix::platform::ClockStep::kStepped
               : quorix::platform::ClockStep::kFailed;
  };
  int ticks = 0;
  // Each reading is one second later than the one before, starting at 19:21:00, so two refreshes
  // can never show the same time, however quickly they follow each other.
  form1_->now = [&ticks] { return QDateTime(QDate(2005, 12, 30), QTime(19, 21, 0).addSecs(ticks++)); };
  ShowAndActivate();
  form1_->ComboBox1->setEditText("127.0.0.1");

  QString timeDuringTheWait;
  QString logDuringTheWait;
  QString timeLaterInTheWait;
  bool buttonBusyDuringTheWait = false;
  Qt::CursorShape pointerDuringTheWait = Qt::ArrowCursor;
  // The refresh timer fires every 500 ms, so by 600 ms it has had time to run once. From there to
  // 1700 ms are another 1100 ms, enough for two more refreshes and so for a different time in
  // Label5.
  QTimer::singleShot(600, form1_.get(), [&] {
    timeDuringTheWait = form1_->Label5->text();
    logDuringTheWait = form1_->Memo1->Text();
    buttonBusyDuringTheWait = form1_->Button1->property("busy").toBool();
    pointerDuringTheWait = form1_->cursor().shape();
  });
  QTimer::singleShot(1700, form1_.get(), [&] {
    timeLaterInTheWait = form1_->Label5->text();
    // Lets the waiting setter go on; it comes last, so that everything above is read while the
    // attempt is still in progress.
    looked.set_value();
  });
  QTest::mouseClick(form1_->Button1, Qt::LeftButton);
  WaitForAttemptEnd(*form1_);

  // Busy, visibly, while it lasted, and ready again after.
  EXPECT_TRUE(buttonBusyDuringTheWait);
  EXPECT_EQ(pointerDuringTheWait, Qt::BusyCursor);
  EXPECT_FALSE(form1_->Button1->property("busy").toBool());
  EXPECT_EQ(form1_->cursor().shape(), Qt::ArrowCursor);

  // The timer kept the display running, and both time lines were shown
  // before the setting ended.
  EXPECT_FALSE(timeDuringTheWait.isEmpty());
  EXPECT_NE(timeLaterInTheWait, timeDuringTheWait);
  const QString server = QString::fromStdString(quorix::platform::TimeLineText(1135938094));
  EXPECT_TRUE(logDuringTheWait.startsWith("ローカル時刻     ")) << logDuringTheWait.toStdString();
  EXPECT_TRUE(logDuringTheWait.contains("NTPサーバ時刻 " + server + "\r\n時刻のずれ "))
      << logDuringTheWait.toStdString();
  EXPECT_TRUE(form1_->Memo1->Text().contains("\r\n\r\nNTPサーバの時刻に同期しました"));
  EXPECT_TRUE(quorix::testing::EndsSynchronised(form1_->Memo1->Text().toStdString()));
  ASSERT_EQ(setterThreads.size(), 1u);
  // The reason the window could stay alive: the setter did not run on the thread that serves its
  // events.
  EXPECT_NE(setterThreads[0], std::this_thread::get_id());
}

// An attempt whose clock setting waits until the test lets it go, and
// counts how many settings are in flight at once.
class BlockedAttemptTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    responder_.SetTransmit(2208988800u + 1135938094u, 0);
    form1_->syncSettings.serverPort = responder_.port();
    form1_->syncSettings.localPort = 0;
    form1_->syncServices.stepClock = [this](quorix::platform::ClockOffset) {
      const int inFlight = ++inFlight_;
      maxInFlight_ = std::max(maxInFlight_.load(), inFlight);
      // Only the first setting waits. With settings_ at 0 it finds 0 and blocks; a second one
      // would find 1 and return at once, so an attempt too many shows up in the counts instead of
      // blocking as well. Setting settings_ back to 0 makes the next one wait again.
      const bool first = settings_++ == 0;
      const bool released =
          !first || releaseFuture_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      --inFlight_;
      return released ? quorix::platform::ClockStep::kStepped : quorix::platform::ClockStep::kFailed;
    };
    ShowAndActivate();
    form1_->ComboBox1->setEditText("127.0.0.1");
  }

  quorix::testing::SntpResponder responder_;
  std::promise<void> release_;
  // Declared after release_, because members are initialised in the order of their declaration and
  // this one is taken from it.
  std::future<void> releaseFuture_ = release_.get_future();
  // Atomic, as the counters are changed on the attempt's thread while the test belongs to the
  // window's.
  std::atomic<int> settings_{0};
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
};

TEST_F(BlockedAttemptTest, PressesDuringAnAttemptAreIgnoredNotQueued) {
  // At 300 ms the first setting is waiting. The press is tried in four ways: by accessibility
  // action, by mouse, by the Space key and by calling the handler itself, which no event filter
  // could hold back.
  QTimer::singleShot(300, form1_.get(), [this] {
    PressAsAScreenReaderDoes(form1_->Button1);
    QTest::mouseClick(form1_->Button1, Qt::LeftButton);
    form1_->Button1->setFocus();
    QTest::keyClick(form1_->Button1, Qt::Key_Space);
    form1_->Button1Click();
  });
  // Well after the extra presses at 300 ms, so that they all fall into the running attempt.
  QTimer::singleShot(900, form1_.get(), [&] { release_.set_value(); });
  QTest::mouseClick(form1_->Button1, Qt::LeftButton);
  WaitForAttemptEnd(*form1_);
  // Whatever was queued would have started by now.
  QTest::qWait(300);

  EXPECT_FALSE(form1_->AttemptRunning());
  // One setting, one request and one success line: a queued press would have raised at least the
  // number of requests.
  EXPECT_EQ(settings_, 1);
  EXPECT_EQ(responder_.Requests().size(), 1u);
  EXPECT_EQ(form1_->Memo1->Text().count("NTPサーバの時刻に同期しました"), 1);
}

TEST_F(BlockedAttemptTest, TheKeyboardStaysOnTheButtonAndASecondPressNeverQuits) {
  // Space twice, and Enter twice, as a user who wants to be sure: the
  // second press finds 補正 still focused and busy, and changes nothing.
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
    SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Enter");
    form1_->Button1->setFocus();
    QWidget* focusDuring = nullptr;
    bool busyDuring = false;
    QTimer::singleShot(300, form1_.get(), [&] {
      focusDuring = QApplication::focusWidget();
      busyDuring = form1_->Button1->property("busy").toBool();
      // Sent to whatever has the focus, not to Button1. Had the focus moved on to 終了 when the
      // button became busy, this press would close the window, and the check of isVisible() would
      // show it.
      QTest::keyClick(QApplication::focusWidget(), key);
      release_.set_value();
    });
    QTest::keyClick(form1_->Button1, key);
    // The key press has returned and the attempt is still running: the handler only starts it.
    EXPECT_TRUE(form1_->AttemptRunning());
    WaitForAttemptEnd(*form1_);
    EXPECT_EQ(focusDuring, form1_->Button1);
    EXPECT_TRUE(busyDuring);
    EXPECT_TRUE(form1_->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), form1_->Button1);
    // Prepares the next round, in this order: a new promise, its future, then the counter that
    // makes the next setting wait. A promise can be fulfilled only once, so the old one cannot
    // serve again. The attempt must have ended first, because its setter uses the same future.
    release_ = {};
    releaseFuture_ = release_.get_future();
    settings_ = 0;
  }
  // Two rounds with one request each; the second press of a round added none.
  EXPECT_EQ(responder_.Requests().size(), 2u);
}

TEST_F(MainWindowTest, EnterPressesTheFocusedButtonAndInTheFieldPressesTheCorrection) {
  quorix::testing::SntpResponder responder;
  responder.SetTransmit(2208988800u + 1135938094u, 0);
  form1_->syncSettings.serverPort = responder.port();
  form1_->syncSettings.localPort = 0;
  form1_->syncServices.stepClock = [](quorix::platform::ClockOffset) { return quorix::platform::ClockStep::kStepped; };
  ShowAndActivate();
  form1_->ComboBox1->setEditText("127.0.0.1");
  // Focus goes to the line edit inside the combo box, which is the widget that receives typed
  // keys.
  form1_->ComboBox1->lineEdit()->setFocus();
  QTest::keyClick(form1_->ComboBox1->lineEdit(), Qt::Key_Return);
  WaitForAttemptEnd(*form1_);
  EXPECT_EQ(responder.Requests().size(), 1u);
  EXPECT_TRUE(quorix::testing::EndsSynchronised(form1_->Memo1->Text().toStdString()));
  // Nothing was added to the drop-down by it.
  EXPECT_EQ(form1_->ComboBox1->findText("127.0.0.1"), -1);
  form1_->Button3->setFocus();  // the log's クリア
  // Key_Enter is the one on the number pad and Key_Return the main one; between them the presses
  // in this test cover both.
  QTest::keyClick(form1_->Button3, Qt::Key_Enter);
  EXPECT_EQ(form1_->Memo1->Text(), "");
  form1_->Button2->setFocus();  // 終了
  QTest::keyClick(form1_->Button2, Qt::Key_Return);
  EXPECT_FALSE(form1_->isVisible());
}

TEST_F(MainWindowTest, ClosingDuringAnAttemptClosesAtOnceAndHandsNoStepOver) {
  // The reply comes 800 ms after the request; the user closes at 200 ms.
  quorix::testing::SntpResponder responder;
  // With the reply still on its way at 200 ms, the attempt has no offset yet when the window
  // closes, so a step could only come from going on after the close.
  responder.SetClockAhead(std::chrono::seconds(60), std::chrono::milliseconds(400));
  form1_->syncSettings.serverPort = responder.port();
  form1_->syncSettings.localPort = 0;
  std::atomic<int> steps{0};
  form1_->syncServices.stepClock = [&steps](quorix::platform::ClockOffset) {
    ++steps;
    return quorix::platform::ClockStep::kStepped;
  };
  ShowAndActivate();
  form1_->ComboBox1->setEditText("127.0.0.1");
  for (const auto& close : std::vector<std::function<void()>>{
           [this] { QTest::mouseClick(form1_->Button2, Qt::LeftButton); },  // 終了
           [this] { form1_->close(); }}) {                                   // the close box
    // The trace has no name to go by, so it counts the log's cancellation lines: none yet means
    // the first round, one means the second. This works because the log is kept when the window is
    // shown again.
    SCOPED_TRACE(form1_->Memo1->Text().count("補正を取りやめました") == 0 ? "終了" : "the close box");
    // Shows the window again, which the round before has closed.
    ShowAndActivate();
    bool visibleJustAfter = true;
    QTimer::singleShot(200, form1_.get(), [&] {
      close();
      // Read right after the close, within the same event, to show that closing does not wait for
      // the reply.
      visibleJustAfter = form1_->isVisible();
    });
    QTest::mouseClick(form1_->Button1, Qt::LeftButton);
    // Longer than the 200 ms of the timer, so the close has happened when the checks below run,
    // while the reply is still due.
    QTest::qWait(300);
    EXPECT_FALSE(visibleJustAfter);
    EXPECT_FALSE(form1_->isVisible());
    WaitForAttemptEnd(*form1_);
  }
  // Both attempts did send their request, so the count of 0 steps comes from the cancellation and
  // not from attempts that never began.
  EXPECT_EQ(responder.Requests().size(), 2u);
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(form1_->Memo1->Text().count("補正を取りやめました"), 2) << form1_->Memo1->Text().toStdString();
}

TEST_F(MainWindowTest, ALargeStepWithAutomaticSyncOnIsAskedAboutByName) {
  quorix::testing::SntpResponder responder;
  // 125 s is the "2 分 5 秒" that the question must name.
  responder.SetClockAhead(std::chrono::seconds(125), std::chrono::milliseconds(0));
  form1_->syncSettings.serverPort = responder.port();
  form1_->syncSettings.localPort = 0;
  // This answer from the plain setter is what leads to the question; the pausing setter below is
  // reached only after a yes.
  form1_->syncServices.stepClock = [](quorix::platform::ClockOffset) {
    return quorix::platform::ClockStep::kAutomaticSyncEnabled;
  };
  std::vector<quorix::platform::ClockOffset> paused;
  form1_->syncServices.stepClockPausingAutomaticSync =
      [&paused](const quorix::platform::OffsetOncePaused& offset, const std::function<bool()>&) {
        // The offset is a function to be called at the time of the step, not a number fixed
        // earlier. value() would throw if it gave none.
        paused.push_back(offset().value());
        return quorix::platform::PausedStep{quorix::platform::ClockStep::kStepped, true, true};
      };
  ShowAndActivate();
  // The blanks around the name must be gone in the question, which is compared in full below.
  form1_->ComboBox1->setEditText(" 127.0.0.1 ");
  // Enter takes the default: はい, unless the system says its own servers
  // keep the clock synchronised; then いいえ, and the question says why.
  struct Case {
    bool systemSynchronised;
    Qt::Key key;
    bool yes;
  };
  // Escape means no. Enter means yes while the system does not claim to be synchronised, and no
  // when it does, as the default button changes.
  for (const Case& c : {Case{false, Qt::Key_Escape, false}, Case{false, Qt::Key_Return, true},
                        Case{true, Qt::Key_Return, false}}) {
    SCOPED_TRACE(std::string(c.systemSynchronised ? "synchronised, " : "") +
                 (c.key == Qt::Key_Return ? "Enter" : "Escape"));
    form1_->syncServices.systemClockSynchronised = [&c] { return c.systemSynchronised; };
    const bool yes = c.yes;
    QString asked;
    QString details;
    int questions = 0;
    // The real dialog, answered as a user would.
    QTimer timer;
    // The dialog appears during the attempt and runs a loop of its own, so it has to be answered
    // from a timer started before the click. Every 20 ms it looks for an active message box;
    // without one the cast gives null and nothing is pressed.
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ++questions;
        asked = box->text();
        details = box->informativeText();
        QTest::keyClick(box, c.key);
      }
    });
    timer.start();
    // The vector grows over the rounds, so each round is judged by what it added.
    const std::size_t pausedBefore = paused.size();
    QTest::mouseClick(form1_->Button1, Qt::LeftButton);
    WaitForAttemptEnd(*form1_);
    timer.stop();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(asked, "このパソコンの時計は 「127.0.0.1」 より 2 分 5 秒遅れています。") << asked.toStdString();
    // With the time it would set: this year's, two minutes on.
    EXPECT_TRUE(details.startsWith("補正すると、時計は ")) << details.toStdString();
    EXPECT_TRUE(details.contains(QString::number(QDateTime::currentDateTime().addSecs(125).date().year())))
        << details.toStdString();
    EXPECT_EQ(details.contains("システムは同期済みだと言っています"), c.systemSynchronised) << details.toStdString();
    if (yes) {
      EXPECT_TRUE(quorix::testing::EndsSynchronised(form1_->Memo1->Text().toStdString()));
    } else {
      EXPECT_TRUE(form1_->Memo1->Text().endsWith("補正しませんでした。時計は自動時刻同期に任せたままです\n\r\n"))
          << form1_->Memo1->Text().toStdString();
    }
    // Only a yes may reach the pausing setter, and then just once.
    EXPECT_EQ(paused.size() - pausedBefore, yes ? 1u : 0u);
  }
}

TEST_F(MainWindowTest, WeekdayLabelFollowsTheClock) {
  struct Day {
    QDate date;
    const char* name;
  };
  for (const Day& day : {Day{QDate(2005, 12, 25), "日"}, Day{QDate(2005, 12, 31), "土"},
                         Day{QDate(2005, 12, 30), "金"}}) {
    form1_->now = [&day] { return QDateTime(day.date, QTime(12, 0, 0)); };
    // Runs the refresh directly, without waiting for the timer.
    form1_->Timer1Timer();
    EXPECT_EQ(form1_->Label4->text(), QString::fromUtf8(day.name)) << day.date.toString().toStdString();
  }
}

TEST_F(MainWindowTest, NextRefreshShowsAClockThatMoved) {
  QDateTime clock(QDate(2005, 12, 30), QTime(19, 21, 34));
  // Holds the local variable by reference, so assigning to it below is the same as moving the
  // clock.
  form1_->now = [&clock] { return clock; };
  ShowAndActivate();
  const QString date = form1_->Label3->text();
  const QString time = form1_->Label5->text();

  clock = QDateTime(QDate(2006, 1, 2), QTime(8, 5, 7));
  EXPECT_EQ(form1_->Label5->text(), time);  // nothing cached refreshes by itself
  form1_->Timer1Timer();

  EXPECT_NE(form1_->Label3->text(), date);
  EXPECT_NE(form1_->Label5->text(), time);
  // Only minutes and seconds are looked for: the hour may be written as 8 or 08, depending on the
  // locale.
  EXPECT_TRUE(form1_->Label5->text().contains("05")) << form1_->Label5->text().toStdString();
  EXPECT_TRUE(form1_->Label5->text().contains("07")) << form1_->Label5->text().toStdString();
  EXPECT_TRUE(form1_->Timer1->isActive());
  EXPECT_EQ(form1_->Timer1->interval(), 500);
}

TEST(PlaceWithinTest, KeepsTheWholeFrameInTheAvailableAreaAndTheDesignedPlaceWhereItFits) {
  struct Case {
    const char* name;
    QRect available;
    QPoint wanted;
    QSize frame;
    QPoint placed;
  };
  // A frame that would stick out is moved back by just the excess: 512 - 370 = 142 for the height,
  // 800 - 358 = 442 for the width. One that starts above the area moves down to its top, from 10
  // to 30. A frame larger than the area goes to its top left corner, and an empty area leaves the
  // wanted place alone. FitsExactly ends at 300 + 724 = 1024 and 170 + 598 = 768, so an error of
  // one pixel would move it.
  for (const Case& c : {
           Case{"Fits", QRect(0, 0, 1024, 768), QPoint(300, 170), QSize(358, 380), QPoint(300, 170)},
           Case{"FitsExactly", QRect(0, 0, 1024, 768), QPoint(300, 170), QSize(724, 598), QPoint(300, 170)},
           // 150 % on 1024 x 768: 683 x 512 in the window's own pixels.
           Case{"TooLowAtAScale", QRect(0, 0, 683, 512), QPoint(300, 170), QSize(358, 370), QPoint(300, 142)},
           Case{"TooFarRight", QRect(0, 0, 800, 600), QPoint(600, 10), QSize(358, 370), QPoint(442, 10)},
           Case{"PanelAtTheTop", QRect(0, 30, 683, 482), QPoint(300, 10), QSize(358, 370), QPoint(300, 30)},
           Case{"LargerThanTheScreen", QRect(0, 0, 300, 200), QPoint(300, 170), QSize(358, 370), QPoint(0, 0)},
           Case{"NoScreen", QRect(), QPoint(300, 170), QSize(358, 370), QPoint(300, 170)},
       }) {
    EXPECT_EQ(PlaceWithin(c.available, c.wanted, c.frame), c.placed) << c.name;
  }
}

TEST(LongTimeFormatTest, HasSecondsAndNoTimeZone) {
  for (const char* name : {"ja_JP", "en_US", "de_DE", "C", "fr_FR"}) {
    const QString format = LongTimeFormat(QLocale(QString::fromLatin1(name)));
    EXPECT_TRUE(format.contains("ss")) << name << ": " << format.toStdString();
    // In Qt's time formats "t" stands for the time zone.
    EXPECT_FALSE(format.contains('t')) << name << ": " << format.toStdString();
  }
  EXPECT_EQ(LongTimeFormat(QLocale("ja_JP")), "H:mm:ss");
}

TEST_F(MainWindowTest, LayoutIsTheDesignScaledToTheScreen) {
  const double factor = DesignScaleFactor(*form1_);
  const auto scaled = [factor](int x, int y, int w, int h) {
    // Position and size are rounded separately, halves away from zero. At a factor of 1.5 the
    // button at (352, 40) of 75 x 25 is expected at (528, 60) with 113 x 38.
    return QRect(std::lround(x * factor), std::lround(y * factor), std::lround(w * factor),
                 std::lround(h * factor));
  };
  EXPECT_EQ(form1_->Button1->geometry(), scaled(352, 40, 75, 25));
  EXPECT_EQ(form1_->Memo1->geometry(), scaled(8, 128, 425, 209));
  EXPECT_EQ(form1_->Label5->geometry(), scaled(8, 48, 273, 60));
  EXPECT_EQ(form1_->Label5->font().pixelSize(), std::lround(60 * factor));
  EXPECT_EQ(form1_->font().pixelSize(), std::lround(15 * factor));
  EXPECT_EQ(form1_->windowTitle(), "Quorix ver 1.00");
  EXPECT_TRUE(form1_->windowIcon().availableSizes().contains(QSize(32, 32)));
  EXPECT_TRUE(form2_->windowIcon().availableSizes().contains(QSize(32, 32)));
  EXPECT_EQ(form2_->windowTitle(), "Ｈｅｌｐ");
  // One block for each paragraph of the help, so this number changes with every line added or
  // removed.
  EXPECT_EQ(form2_->Memo1->document()->blockCount(), 12);

  // Every Japanese caption has glyphs in the font it is drawn with.
  for (QPushButton* button : {form1_->Button1, form1_->Button2, form1_->Button3, form1_->Button4,
                              form1_->Button5, form1_->Button6, form2_->Button1}) {
    // Uses the button's own font, since a widget may have a different one from the window's.
    const QFontMetrics metrics(button->font());
    for (const QChar c : button->text()) {
      EXPECT_TRUE(metrics.inFont(c)) << button->objectName().toStdString();
    }
  }
  const QString family = QFontInfo(form1_->font()).family();
  EXPECT_TRUE(family == "ＭＳ Ｐゴシック" || family.contains("Gothic") || family.contains("ゴシック"))
      << family.toStdString();
}

TEST_F(MainWindowTest, TabOrderFollowsTheDesign) {
  QWidget* expected[] = {form1_->ComboBox1, form1_->Memo1,   form1_->Button1, form1_->Button2,
                         form1_->Button3,   form1_->Button4, form1_->Button5, form1_->Button6};
  // Compares neighbours only, so the last button's way back to the start is not checked.
  for (std::size_t i = 0; i + 1 < std::size(expected); ++i) {
    QWidget* next = expected[i]->nextInFocusChain();
    // The chain also holds labels, which take no focus, and the inner parts of the combo box and
    // the memo, whose parent is not the form. They are passed over until one of the form's own
    // controls comes.
    while (next->focusPolicy() == Qt::NoFocus || next->parentWidget() != form1_.get()) {
      next = next->nextInFocusChain();
    }
    EXPECT_EQ(next, expected[i + 1]) << i;
  }
}

TEST_F(MainWindowTest, TabLeavesEitherMemoForTheNextControlAndTypesNothing) {
  ShowAndActivate();
  form1_->Memo1->setFocus();
  QTest::keyClick(form1_->Memo1, Qt::Key_Tab);
  EXPECT_EQ(form1_->focusWidget(), form1_->Button1);
  // The log was empty after the activation, so a tab character typed into it would show here.
  EXPECT_EQ(form1_->Memo1->Text(), "");

  CloseHelpWith([this] {
    form2_->Memo1->setFocus();
    const QString help = form2_->Memo1->toPlainText();
    QTest::keyClick(form2_->Memo1, Qt::Key_Tab);
    EXPECT_EQ(form2_->focusWidget(), form2_->Button1);
    EXPECT_EQ(form2_->Memo1->toPlainText(), help);
    // Every function given to CloseHelpWith has to close the help itself, because the click that
    // opened it returns only when its modal loop ends.
    form2_->close();
  });
}

TEST_F(MainWindowTest, EscapeClosesTheHelpWindowAndEnterPressesAFocusedOk) {
  ShowAndActivate();
  // The key goes to the memo, not to the window, so the memo must let Escape through.
  CloseHelpWith([this] { QTest::keyClick(form2_->Memo1, Qt::Key_Escape); });
  EXPECT_FALSE(form2_->isVisible());
  CloseHelpWith([this] {
    form2_->Button1->setFocus();
    QTest::keyClick(form2_->Button1, Qt::Key_Return);
  });
  EXPECT_FALSE(form2_->isVisible());
}

TEST_F(MainWindowTest, TheHelpSaysWhereTheListIsAndWhatDeleteAndTheQuestionDo) {
  ShowAndActivate();
  QString help;
  bool inSight = false;
  CloseHelpWith([&] {
    help = form2_->Memo1->toPlainText();
    // Measured before the close, while the help is on screen with its real size; the results are
    // kept in locals and checked afterwards.
    inSight = LastTextInSight(*form2_->Memo1);
    form2_->close();
  });
  // It has no scroll bar: every line is in sight.
  EXPECT_TRUE(inSight);
  // The path comes from the constant and not from a copy here, so the help must name the file the
  // program is built to use.
  EXPECT_TRUE(help.contains("サ－バのデ－タは　" + QString::fromStdString(ServerFilePath) + "　に保存し"))
      << help.toStdString();
  // These are full-width letters, other characters than the ASCII "exe", which this check would
  // not find.
  EXPECT_FALSE(help.contains("ｅｘｅ"));
  EXPECT_TRUE(help.contains("一覧で選ばれているサ－バが削除される")) << help.toStdString();
  EXPECT_TRUE(help.contains("止めて合わせる前に尋ねる")) << help.toStdString();
  EXPECT_TRUE(help.contains("ずれの　±　：　本当のずれはこの幅の中にあり")) << help.toStdString();
  EXPECT_TRUE(help.startsWith("Ｑｕｏｒｉｘ　ｖｅｒ　1.00　2005.12.30\n"));
}

}  // namespace
