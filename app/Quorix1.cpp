#include "Quorix1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "Unit2.h"
#include "announcements.h"
#include "application.h"
#include "attempt_thread.h"
#include "colour_pairing.h"
#include "design_scale.h"
#include "language.h"
#include "questions.h"
#include "resources.h"
#include "server_list.h"
#include "platform/codepage.h"
#include "platform/trace.h"
#include "sync/entry_text.h"
#include "log_view.h"
#include "ui_Quorix1.h"

TForm1* Form1 = nullptr;
std::string ServerFilePath;

namespace {

constexpr int kRefreshIntervalMs = 500;
// Screen pixels; the form description keeps only the size.
constexpr QPoint kDesignedPosition(352, 134);
constexpr int kActivatedLeft = 300;
constexpr int kActivatedTop = 170;

// Drops the time-zone fields (t, tt, ...) from a Qt time format, with the
// blanks around them, leaving quoted text alone.
QString WithoutTimeZone(const QString& format) {
  QString result;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == u'\'') {
      quoted = !quoted;
    }
    if (quoted || c != u't') {
      result += c;
    }
  }
  return result.simplified();
}

// Shrinks the label's font until its text fits the fixed box, so that a
// long locale format is never cut off.
void FitTextToBox(QLabel& label) {
  QFont font = label.font();
  if (const int designPixels = ScaledDesignPixelSize(label, DesignScaleFactor(label))) {
    font.setPixelSize(designPixels);
  }
  while (font.pixelSize() > 6 &&
         QFontMetrics(font).horizontalAdvance(label.text()) > label.contentsRect().width()) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  if (font != label.font()) {
    label.setFont(font);
  }
}

quorix::app::ServerEntries EntriesOf(const QComboBox& combo) {
  quorix::app::ServerEntries entries;
  entries.reserve(static_cast<std::size_t>(combo.count()));
  for (int i = 0; i < combo.count(); ++i) {
    entries.push_back(combo.itemText(i).toStdString());
  }
  return entries;
}

// The drop-down's entries anew, selecting nothing.
void ShowList(QComboBox& combo, const quorix::app::ServerEntries& entries) {
  combo.clear();
  for (const std::string& entry : entries) {
    combo.addItem(QString::fromStdString(entry));
  }
  combo.setCurrentIndex(-1);
}

// Selecting also puts the entry into the entry field; an entry already
// selected is left as it is, and an empty list has nothing to select.
void SelectFirstEntry(QComboBox& combo) {
  if (combo.count() > 0) {
    combo.setCurrentIndex(0);
  }
}

// Runs a change of the list; where it throws (a save that failed), the
// drop-down is put back as it was, for an entry shown there must be one the
// file holds, and the error goes on to the error box.
void ChangeShownList(QComboBox& combo, const std::function<void()>& change) {
  const quorix::app::ServerEntries before = EntriesOf(combo);
  const int selected = combo.currentIndex();
  const QString text = combo.currentText();
  try {
    change();
  } catch (...) {
    ShowList(combo, before);
    combo.setCurrentIndex(selected);
    combo.setEditText(text);
    throw;
  }
}

}  // namespace



void TForm1::PairColours() { PairDesignColours(*Label5, *Label3, palette()); }

QPoint TForm1::OnScreen(const QPoint& wanted) const { return PlaceOnScreen(*this, wanted); }


QStringList WeekdayNames() {
  return {TForm1::tr("日"), TForm1::tr("月"), TForm1::tr("火"), TForm1::tr("水"),
          TForm1::tr("木"), TForm1::tr("金"), TForm1::tr("土")};
}

QString LongTimeFormat(const QLocale& locale) {
  const QString longFormat = WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
  if (longFormat.contains(u's')) {
    // Some locales write the long form with words ("H時mm分ss秒"); the
    // short form with seconds added keeps the digits-and-separator look
    // that fits the box.
    const QString shortFormat = locale.timeFormat(QLocale::ShortFormat);
    const qsizetype minutes = shortFormat.lastIndexOf(QStringLiteral("mm"));
    if (minutes > 0 && !shortFormat.contains(u's')) {
      const QChar separator = shortFormat[minutes - 1];
      if (!separator.isLetter() && separator != u'\'') {
        QString withSeconds = shortFormat;
        withSeconds.insert(minutes + 2, QString(separator) + QStringLiteral("ss"));
        return withSeconds;
      }
    }
    return longFormat;
  }
  return QStringLiteral("HH:mm:ss");
}

void ShowDateTime(QLabel& date, QLabel& weekday, QLabel& time,
                  const std::function<QDateTime()>& now) {
  const QLocale locale = QLocale::system();
  // A label is touched only when its text changes: the display refreshes
  // twice a second and most refreshes change nothing, or only the seconds.
  const QString timeText = locale.toString(now().time(), LongTimeFormat(locale));
  if (time.text() != timeText) {
    time.setText(timeText);
    FitTextToBox(time);
  }

  const QString dateText = locale.toString(now().date(), QLocale::ShortFormat);
  if (date.text() != dateText) {
    date.setText(dateText);
    date.adjustSize();
  }

  // Qt counts Monday as 1; the names start on Sunday.
  const int sundayFirst = now().date().dayOfWeek() % 7 + 1;
  const QString weekdayText = WeekdayNames().at(sundayFirst - 1);
  if (weekday.text() != weekdayText) {
    weekday.setText(weekdayText);
    weekday.adjustSize();
  }
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
  InitQuorixResources();
  ui_->setupUi(this);
  setWindowIcon(QuorixIcon());
  ComboBox1 = ui_->ComboBox1;
  Label1 = ui_->Label1;
  Label2 = ui_->Label2;
  Memo1 = ui_->Memo1;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  Label3 = ui_->Label3;
  Label4 = ui_->Label4;
  Label5 = ui_->Label5;
  Button3 = ui_->Button3;
  Button4 = ui_->Button4;
  Button5 = ui_->Button5;
  Button6 = ui_->Button6;
  // A build run from its own folder has no administrator's list: the one
  // beside the program stands in for it, as the server list does.
  syncServices.translate = TranslateThroughQt();
  syncServices.roughtimeServers = [this] {
    std::vector<std::string> paths = quorix::sync::RoughtimeListPaths();
    if (const std::string folder = programFolder();
        !folder.empty() && !quorix::app::IsInstalledInSystemFolders(folder)) {
      paths.insert(paths.begin(), folder + "/roughtime-servers");
    }
    return quorix::sync::ReadRoughtimeListFiles(paths);
  };
  ApplyDesignScale(*this, DesignScaleFactor(*this));
  PairColours();
  move(OnScreen(kDesignedPosition));
  // The entry field starts with the first server's text but no entry
  // selected; the first activation selects it.
  const QString firstServer = ComboBox1->itemText(0);
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(firstServer);
  // Captions keep their whole text, whatever the font's width.
  Label1->adjustSize();
  Label2->adjustSize();
  // Names a screen reader says: the field by its caption, not by what it
  // holds, and the log as the log.
  Label2->setBuddy(ComboBox1);
  ComboBox1->setAccessibleName(Label2->text());
  ComboBox1->lineEdit()->setAccessibleName(Label2->text());
  Memo1->setAccessibleName(tr("ログ"));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kRefreshIntervalMs);
  connect(Timer1, &QTimer::timeout, this, [this] { RunHandler([this] { Timer1Timer(); }); });
  Timer1->start();

  const auto wire = [this](QPushButton* button, void (TForm1::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
  };
  attempts_ = new AttemptRunner(
      {[this](const QString& line) {
         Memo1->Append(line);
         attemptLines_.append(line);
       },
       [this](const quorix::sync::StepQuestion& question) { return askToPause(*this, question); },
       [this](std::exception_ptr failure) { AttemptEnded(failure); }},
      this);

  mender_ = new AttemptRunner({[this](const QString& line) { Memo1->Append(line); }, {},
                               [](std::exception_ptr failure) {
                                 if (failure) {
                                   ShowException(failure);
                                 }
                               }},
                              this);

  wire(Button1, &TForm1::Button1Click);
  wire(Button2, &TForm1::Button2Click);
  wire(Button3, &TForm1::Button3Click);
  wire(Button4, &TForm1::Button4Click);
  wire(Button5, &TForm1::Button5Click);
  wire(Button6, &TForm1::Button6Click);
}

TForm1::~TForm1() {
  if (Form1 == this) {
    Form1 = nullptr;
  }
}

bool TForm1::event(QEvent* event) {
  // A colour scheme changed while running (a desktop switching to dark).
  if (event->type() == QEvent::PaletteChange) {
    PairColours();
  }
  // The sequence belongs to the first activation only; the focus coming
  // back from the help window or another program must not move the window
  // or clear the log.
  if (event->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    RunHandler([this] { FormActivate(); });
  }
  return QWidget::event(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window manager usually hands a new window the focus; without one, or
  // with one that keeps programs started from a terminal from taking it,
  // nothing would, and the start-up sequence would wait for the user's
  // first click. The window asks for it when it is first shown.
  if (!shown_) {
    shown_ = true;
    activateWindow();
  }
}

void TForm1::FormActivate() {
  Memo1->Clear();
  ShowDateTime(*Label3, *Label4, *Label5, now);
  // The designed place, unless the window would stand out of the screen
  // there (a large scale on a small screen): then as near as it fits.
  const QPoint activated = OnScreen(QPoint(kActivatedLeft, kActivatedTop));
  move(x(), activated.y());
  move(activated.x(), y());

  const auto location = quorix::app::ChooseServerFile(programFolder());
  ServerFilePath = location.path;
  // Read in full before the list changes, so a failed read leaves it whole.
  if (const auto entries = quorix::app::LoadOrCreateServerFile(location, EntriesOf(*ComboBox1))) {
    ShowList(*ComboBox1, *entries);
  }
  SelectFirstEntry(*ComboBox1);
  // Every entry deleted: nothing on screen says how to get the first list
  // back.
  if (ComboBox1->count() == 0) {
    Memo1->Append(tr("サーバ一覧は空です。最初の一覧に戻すには、ファイル %1 を消してから起動し直してください\n")
                      .arg(QString::fromStdString(ServerFilePath)));
  }

  // An earlier run ended in the middle of a pause of automatic
  // synchronisation (killed, crashed, the power lost): it is turned back on,
  // off this thread, for it may ask for a password.
  mender_->Start([mend = mendUnfinishedPause](const AttemptContext& context) {
    switch (mend()) {
      case quorix::platform::MendOutcome::kTurnedOn:
        quorix::platform::Trace("pause-mended");
        context.log(TForm1::tr("前回の補正で止めたままになっていた自動時刻同期を有効に戻しました\n").toStdString());
        break;
      case quorix::platform::MendOutcome::kCouldNotTurnOn:
        context.log(TForm1::tr("Error: 前回の補正で止めた自動時刻同期を有効に戻せませんでした。デスクトップの「日付と時刻」の"
                               "設定で時刻の自動設定を有効にしてください (端末では timedatectl set-ntp true)\n")
                        .toStdString());
        break;
      case quorix::platform::MendOutcome::kNothingToMend:
      case quorix::platform::MendOutcome::kWasOn:
        break;
    }
  });
}

void TForm1::Timer1Timer() { ShowDateTime(*Label3, *Label4, *Label5, now); }

void TForm1::closeEvent(QCloseEvent* event) {
  // The window closes at once, whatever the attempt waits for; the attempt
  // hands nothing more to the kernel or the time service.
  attempts_->Cancel();
  quorix::platform::Trace("window-closed");
  QWidget::closeEvent(event);
}

bool TForm1::AttemptRunning() const { return attempts_->Running(); }

void TForm1::ShowBusy(bool busy) {
  // 補正 stays enabled and keeps the focus: a disabled button hands the
  // focus on to 終了, where a second Space to be sure would quit. Presses
  // meanwhile are ignored by the attempt already running; the button's
  // greyed text, its description and the pointer say it is busy.
  Button1->setProperty("busy", busy);
  if (busy) {
    QPalette look = Button1->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
      look.setColor(group, QPalette::ButtonText, look.color(QPalette::Disabled, QPalette::ButtonText));
    }
    Button1->setPalette(look);
    Button1->setAccessibleDescription(tr("補正中です"));
    setCursor(Qt::BusyCursor);
    return;
  }
  Button1->setPalette(QPalette());
  Button1->setAccessibleDescription(QString());
  unsetCursor();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Enter presses the focused button, as on the desktop the design comes
  // from, and in the server field it presses 補正: it is what a user does
  // who has typed a server. (Space alone presses a button in Qt.)
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* button = qobject_cast<QPushButton*>(focus); button != nullptr && isAncestorOf(button)) {
      button->click();
      return;
    }
    if (focus != nullptr && (focus == ComboBox1 || ComboBox1->isAncestorOf(focus))) {
      Button1->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void TForm1::Button1Click() {
  if (attempts_->Running()) {
    return;
  }
  attemptLines_.clear();
  // The entry as it stands at the click.
  attempts_->Start([host = ComboBox1->currentText().toStdString(), services = syncServices,
                    settings = syncSettings](const AttemptContext& context) {
    quorix::sync::SyncServices attemptServices = services;
    attemptServices.cancelled = [closing = context.cancelled, own = services.cancelled] {
      return closing() || own();
    };
    attemptServices.confirmPausingAutomaticSync = context.ask;
    quorix::sync::SyncClock(host, context.log, attemptServices, settings);
  });
  ShowBusy(true);
  quorix::platform::Trace("attempt-started");
}

void TForm1::AttemptEnded(std::exception_ptr failure) {
  ShowBusy(false);
  quorix::platform::Trace("attempt-ended");
  if (failure) {
    ShowException(failure);
  }
  // Said once by a screen reader, as the log alone is not: it would have
  // to be read again from the start.
  if (const QString outcome = AttemptOutcome(attemptLines_); !outcome.isEmpty()) {
    announce(*this, outcome);
  }
}




void TForm1::Button2Click() { close(); }

void TForm1::Button3Click() { Memo1->Clear(); }

void TForm1::Button4Click() {
  // What is saved is what a click would look up: blanks around it and
  // full-width forms are not part of a name. Names pasted at once are added
  // one to a line.
  const std::vector<std::string> lines = quorix::sync::EntryLines(ComboBox1->currentText().toStdString());
  if (lines.empty()) {
    Memo1->Append(tr("追加できません: サーバ名が入力されていません\n"));
    return;
  }
  const quorix::app::ListEncoding encoding = quorix::app::EncodingOfServerFile(ServerFilePath);
  const quorix::app::ServerEntries shown = EntriesOf(*ComboBox1);
  std::vector<std::string> toAdd;
  for (const std::string& entry : lines) {
    const QString quoted = tr("「%1」").arg(QString::fromStdString(entry));
    // Refused where a click would refuse it: it could never work.
    if (const auto refusal = quorix::sync::EntryRefusal(entry, syncSettings.serverPort, TranslateThroughQt());
        !refusal.empty()) {
      Memo1->Append(tr("追加できません: %1\n").arg(quoted));
      Memo1->Append(QString::fromStdString(refusal.front()));
      continue;
    }
    // A code page 932 file would save anything else as "?".
    if (const auto foreign = quorix::platform::CharactersCp932CannotHold(entry);
        !foreign.empty() && encoding == quorix::app::ListEncoding::kCp932) {
      QStringList named;
      for (const std::string& character : foreign) {
        const QString one = QString::fromStdString(character);
        named.append(tr("「%1」 (%2)").arg(one, QString::fromStdString(
                                                     quorix::sync::CodePointName(one.toUcs4().value(0)))));
      }
      Memo1->Append(tr("追加できません: %1 はサーバ一覧のファイル (コードページ 932) に保存できません\n")
                        .arg(named.join(tr("、"))));
      continue;
    }
    if (std::find(shown.begin(), shown.end(), entry) != shown.end() ||
        std::find(toAdd.begin(), toAdd.end(), entry) != toAdd.end()) {
      Memo1->Append(tr("%1 はすでに一覧にあります\n").arg(quoted));
      continue;
    }
    toAdd.push_back(entry);
  }
  if (toAdd.empty()) {
    // The one entry typed is in the list already: it is selected, as the
    // user meant to use it.
    if (lines.size() == 1) {
      const int at = ComboBox1->findText(QString::fromStdString(lines.front()), Qt::MatchExactly);
      if (at >= 0) {
        ComboBox1->setCurrentIndex(at);
      }
    }
    return;
  }
  // Added to the list as the file holds it now, which another window may
  // have changed; the entry selected stays selected.
  const QString text = lines.size() == 1 ? QString::fromStdString(lines.front()) : ComboBox1->currentText();
  const int selected = ComboBox1->currentIndex();
  const QString selectedText = selected >= 0 ? ComboBox1->itemText(selected) : QString();
  QStringList added;
  ChangeShownList(*ComboBox1, [&] {
    quorix::app::ChangeServerList(
        ServerFilePath, shown,
        [&toAdd, &added](quorix::app::ServerEntries& entries) {
          added.clear();
          for (const std::string& entry : toAdd) {
            // Another window may have added it meanwhile.
            if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
              entries.push_back(entry);
              added.append(TForm1::tr("「%1」").arg(QString::fromStdString(entry)));
            }
          }
        },
        [&](const quorix::app::ServerEntries& entries) {
          ShowList(*ComboBox1, entries);
          // The entry added is the one the user sees: selected, so that
          // the next 削除 takes it without asking about another. Where
          // another window had added it already, the selection stays.
          const int first = toAdd.empty() ? -1 : ComboBox1->findText(QString::fromStdString(toAdd.front()),
                                                                      Qt::MatchExactly);
          if (!added.isEmpty() && first >= 0) {
            ComboBox1->setCurrentIndex(first);
            return;
          }
          ComboBox1->setCurrentIndex(selected >= 0 ? ComboBox1->findText(selectedText, Qt::MatchExactly)
                                                   : -1);
          ComboBox1->setEditText(text);
        });
    if (!added.isEmpty()) {
      Memo1->Append(tr("サーバ一覧に追加しました: %1\n").arg(added.join(tr("、"))));
    }
  });
}

void TForm1::Button5Click() {
  const int selected = ComboBox1->currentIndex();
  // The selected entry goes whatever the field shows; where the field shows
  // something else, the user is told which entry that is first.
  if (selected >= 0 && ComboBox1->currentText() != ComboBox1->itemText(selected) &&
      !confirmDelete(*this, ComboBox1->itemText(selected), ComboBox1->currentText())) {
    return;
  }
  // The selected entry is taken out of the list as the file holds it now:
  // where another window changed the list, the same entry by its text.
  const std::string selectedEntry = selected >= 0 ? ComboBox1->itemText(selected).toStdString() : "";
  bool removed = false;
  ChangeShownList(*ComboBox1, [&] {
    quorix::app::ChangeServerList(
        ServerFilePath, EntriesOf(*ComboBox1),
        [selected, &selectedEntry, &removed](quorix::app::ServerEntries& entries) {
          removed = false;
          if (selected < 0) {
            return;
          }
          const auto at = static_cast<std::size_t>(selected);
          auto doomed = at < entries.size() && entries[at] == selectedEntry
                            ? entries.begin() + selected
                            : std::find(entries.begin(), entries.end(), selectedEntry);
          if (doomed != entries.end()) {
            entries.erase(doomed);
            removed = true;
          }
        },
        [this](const quorix::app::ServerEntries& entries) {
          ShowList(*ComboBox1, entries);
          SelectFirstEntry(*ComboBox1);
        });
  });
  if (removed) {
    Memo1->Append(tr("サーバ一覧から削除しました: 「%1」\n").arg(QString::fromStdString(selectedEntry)));
  }
}

void TForm1::Button6Click() {
  if (Form2 != nullptr) {
    Form2->ShowListPath(QString::fromStdString(ServerFilePath));
    Form2->exec();
  }
}
