#pragma once

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "Quorix1.h"
#include "Unit2.h"
#include "application.h"
#include "tests/support/any_year.h"

// Whether the last character of text in a log or help stands inside the
// field's visible part: the help has no scroll bar to reach a hidden line.
inline bool LastTextInSight(const QPlainTextEdit& field) {
  const QString text = field.toPlainText();
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].isSpace()) {
    --end;
  }
  QTextCursor cursor(field.document());
  cursor.setPosition(static_cast<int>(end));
  return field.cursorRect(cursor).bottom() <= field.viewport()->height();
}

// Serves the window's events until its attempt has ended, or 10 s.
inline void WaitForAttemptEnd(TForm1& form) {
  QDeadlineTimer deadline(10000);
  while (form.AttemptRunning() && !deadline.hasExpired()) {
    QTest::qWait(10);
  }
  EXPECT_FALSE(form.AttemptRunning()) << "the attempt did not end within 10 s";
}

// Both windows, created as the program entry creates them, with the list
// file in a folder of the test's own and error boxes recorded, not shown.
class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    savedPresenter_ = CurrentErrorBoxPresenter();
    CurrentErrorBoxPresenter() = [this](const ErrorBox& box) { errorBoxes_.push_back(box); };
    CreateForms();
  }
  void TearDown() override {
    // A test's stand-ins must not be reached by an attempt that outlives it.
    if (form1_) {
      WaitForAttemptEnd(*form1_);
    }
    form1_.reset();
    Form1 = nullptr;
    Form2 = nullptr;
    CurrentErrorBoxPresenter() = savedPresenter_;
  }

  // A fresh start of the program, with the same folder.
  void CreateForms() {
    form1_.reset();
    form1_ = std::make_unique<TForm1>();
    Form1 = form1_.get();
    form1_->programFolder = [this] { return programFolder_; };
    quorix::testing::AllowAnyYear(form1_->syncSettings);
    // The real setter would step this machine's clock or call its time
    // service; a test that presses 補正 gives its own.
    form1_->syncServices.stepClock = [](quorix::platform::ClockOffset) {
      ADD_FAILURE() << "the real clock setter was reached";
      return quorix::platform::ClockStep::kFailed;
    };
    // Nothing of the machine's own state folder or time service.
    form1_->mendUnfinishedPause = [this] { return mendOutcome_; };
    form2_ = new TForm2(form1_.get());
    Form2 = form2_;
  }

  void ShowAndActivate() {
    form1_->show();
    form1_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form1_.get()));
  }

  // Runs `close` once the modal loop of the help window runs.
  void CloseHelpWith(const std::function<void()>& close) {
    QTimer::singleShot(0, form2_, [this, close] {
      ASSERT_TRUE(form2_->isVisible());
      close();
    });
    QTest::mouseClick(form1_->Button6, Qt::LeftButton);
  }

  QTemporaryDir folder_;
  std::string programFolder_ = folder_.path().toStdString();
  std::unique_ptr<TForm1> form1_;
  TForm2* form2_ = nullptr;
  quorix::platform::MendOutcome mendOutcome_ = quorix::platform::MendOutcome::kNothingToMend;
  ErrorBoxPresenter savedPresenter_;
  std::vector<ErrorBox> errorBoxes_;
};
