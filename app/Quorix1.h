#pragma once

#include <QColor>
#include <QDateTime>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

#include "announcements.h"
#include "colour_pairing.h"
#include "platform/files.h"
#include "platform/time_service.h"
#include "questions.h"
#include "sync/sync_clock.h"

namespace Ui {
class TForm1;
}
class TLogView;
class QComboBox;
class QPushButton;
class AttemptRunner;





// The main window.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, under the names the form description gives them.
  QComboBox* ComboBox1;
  QLabel* Label1;
  QLabel* Label2;
  TLogView* Memo1;
  QPushButton* Button1;
  QPushButton* Button2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QTimer* Timer1;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* Button5;
  QPushButton* Button6;

  // What the window reads the time from; the system clock unless replaced.
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  // The synchronisation's side effects and settings, real unless replaced.
  quorix::sync::SyncServices syncServices;
  quorix::sync::SyncSettings syncSettings;
  // Says a text once to whatever screen reader runs; the platform's
  // accessibility unless replaced.
  std::function<void(QWidget& window, const QString& text)> announce = AnnounceToScreenReaders;
  // Asks the user before automatic synchronisation is paused for a step;
  // a dialog unless replaced.
  std::function<bool(QWidget& window, const quorix::sync::StepQuestion& question)> askToPause =
      AskToPauseAutomaticSync;
  // Asks before 削除 removes an entry the field does not show; a dialog
  // unless replaced.
  std::function<bool(QWidget& window, const QString& selected, const QString& shown)> confirmDelete =
      ConfirmDeletingSelectedEntry;
  // Turns automatic synchronisation back on where a pause of an earlier
  // run never ended (killed, crashed, the power lost); the time service's
  // unless replaced.
  std::function<quorix::platform::MendOutcome()> mendUnfinishedPause = [] {
    return quorix::platform::MendUnfinishedPause();
  };
  // Where the program file lies, for the server list beside it.
  std::function<std::string()> programFolder = quorix::platform::ProgramFolder;

  void Button2Click();
  void FormActivate();
  void Timer1Timer();
  void Button1Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();

  // From 補正 until the attempt's outcome is in the log.
  bool AttemptRunning() const;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void AttemptEnded(std::exception_ptr failure);
  // The button's state and the pointer show that an attempt runs.
  void ShowBusy(bool busy);
  // Where to move the window to be at the wanted place, or as near as the
  // screen's available area lets the whole frame be seen.
  QPoint OnScreen(const QPoint& wanted) const;
  // Text colours that read on their backgrounds under any colour scheme.
  void PairColours();

  std::unique_ptr<Ui::TForm1> ui_;
  bool activated_ = false;
  bool shown_ = false;
  // One attempt at a time, whatever asks for it: a click, a key, a screen
  // reader's press. A request during an attempt is ignored; a request to
  // close closes at once, and the attempt hands nothing more over.
  AttemptRunner* attempts_ = nullptr;
  // The start's mending of an earlier run's pause, on a thread of its own.
  AttemptRunner* mender_ = nullptr;
  QStringList attemptLines_;
};

// The program's main window, once created.
extern TForm1* Form1;

// The full path of the server list file, set at the first activation.
extern std::string ServerFilePath;




// "日" to "土", Sunday first, made afresh for each caller.
QStringList WeekdayNames();

// The user's time format with seconds and without any time-zone name.
QString LongTimeFormat(const QLocale& locale);

// Writes the date, the weekday and the time of day, reading the clock anew
// for each.
void ShowDateTime(QLabel& date, QLabel& weekday, QLabel& time,
                  const std::function<QDateTime()>& now);
