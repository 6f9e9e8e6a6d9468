#include "questions.h"

#include <chrono>

#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include "Quorix1.h"
#include "platform/trace.h"

namespace {

// A question answered by はい or いいえ; Escape answers いいえ.
bool AskYesOrNo(QWidget& window, const QString& title, const QString& text, const QString& details,
                QMessageBox::StandardButton byDefault) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, &window);
  box.setInformativeText(details);
  box.button(QMessageBox::Yes)->setText(TForm1::tr("はい"));
  box.button(QMessageBox::No)->setText(TForm1::tr("いいえ"));
  box.setDefaultButton(byDefault);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

bool ConfirmDeletingSelectedEntry(QWidget& window, const QString& selected, const QString& shown) {
  // A paste of several lines is shown on one line, as the field shows it.
  return AskYesOrNo(
      window, TForm1::tr("サーバの削除"), TForm1::tr("一覧で選ばれている「%1」を削除しますか?").arg(selected),
      TForm1::tr("入力欄に表示されている「%1」ではなく、選ばれている項目が削除されます。").arg(OneLine(shown)),
      QMessageBox::No);
}

QString OneLine(const QString& text) {
  QString line = text;
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
  return line;
}

QString OffsetInWords(std::chrono::nanoseconds offset) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  const std::chrono::nanoseconds magnitude = std::chrono::abs(offset);
  // Each unit is chosen by the figure rounded to it: 59 min 59.7 s is an
  // hour, not "60 min 0 s".
  if (std::chrono::round<milliseconds>(magnitude) < minutes(1)) {
    return TForm1::tr("%1 秒").arg(QString::fromStdString(quorix::sync::SignedSeconds(offset).substr(1)));
  }
  const auto wholeSeconds = std::chrono::round<seconds>(magnitude);
  if (wholeSeconds < hours(1)) {
    const auto whole = std::chrono::floor<minutes>(wholeSeconds);
    return TForm1::tr("%1 分 %2 秒").arg(whole.count()).arg((wholeSeconds - whole).count());
  }
  const auto inMinutes = std::chrono::round<minutes>(magnitude);
  if (inMinutes < hours(24)) {
    const auto whole = std::chrono::floor<hours>(inMinutes);
    const auto rest = inMinutes - whole;
    if (rest.count() == 0) {
      return (whole.count() == 1 ? TForm1::tr("%1 時間", "one hour") : TForm1::tr("%1 時間")).arg(whole.count());
    }
    return TForm1::tr("%1 時間 %2 分").arg(whole.count()).arg(rest.count());
  }
  // Past a day, the seconds too: the unit alone would hide how far.
  const QString exact = QString::number(wholeSeconds.count());
  constexpr seconds kYear(31'556'952);  // the Gregorian calendar's mean year
  const auto inHours = std::chrono::round<hours>(magnitude);
  if (inHours < kYear) {
    const auto days = inHours.count() / 24;
    const auto rest = inHours.count() % 24;
    if (rest != 0) {
      return (days == 1 ? TForm1::tr("%1 日 %2 時間 (%3 秒)", "one day") : TForm1::tr("%1 日 %2 時間 (%3 秒)"))
          .arg(days)
          .arg(rest)
          .arg(exact);
    }
    return (days == 1 ? TForm1::tr("%1 日 (%2 秒)", "one day") : TForm1::tr("%1 日 (%2 秒)")).arg(days).arg(exact);
  }
  const auto years = (wholeSeconds + kYear / 2) / kYear;
  return (years == 1 ? TForm1::tr("%1 年 (%2 秒)", "one year") : TForm1::tr("%1 年 (%2 秒)")).arg(years).arg(exact);
}

namespace {

// Two sentences one after the other: a space between them where the first
// ends as English sentences do, none after Japanese punctuation.
QString Sentences(const QString& first, const QString& second) {
  const bool spaced = !first.isEmpty() && (first.back() == u'.' || first.back() == u'?' || first.back() == u'!');
  return spaced ? first + u' ' + second : first + second;
}

// A clock off by a whole number of hours (or of the quarter hours some
// zones keep) is most often a wrong time zone, or a hardware clock kept in
// local time that another system on the computer wrote.
bool CloseToWholeHours(std::chrono::nanoseconds offset) {
  using std::chrono::minutes;
  const auto magnitude = std::chrono::abs(offset);
  if (magnitude < minutes(45) || magnitude > std::chrono::hours(26)) {
    return false;
  }
  const auto quarters = std::chrono::round<minutes>(magnitude) / minutes(15);
  return std::chrono::abs(magnitude - minutes(15) * quarters) <= minutes(2);
}

}  // namespace

QString PauseQuestionText(const quorix::sync::StepQuestion& question) {
  QString server = TForm1::tr("「%1」").arg(QString::fromStdString(question.server));
  if (question.address != question.server) {
    server += QStringLiteral(" (%1)").arg(QString::fromStdString(question.address));
  }
  // Whole sentences, so that each language words its own direction.
  return (question.offset.count() >= 0 ? TForm1::tr("このパソコンの時計は %1 より %2遅れています。")
                                       : TForm1::tr("このパソコンの時計は %1 より %2進んでいます。"))
      .arg(server, OffsetInWords(question.offset));
}

QString PauseQuestionDetails(const quorix::sync::StepQuestion& question) {
  const QString toSet = QLocale().toString(QDateTime::fromSecsSinceEpoch(question.timeToSet), QLocale::LongFormat);
  QString details = TForm1::tr("補正すると、時計は %1 になります。").arg(toSet);
  if (CloseToWholeHours(question.offset)) {
    details = Sentences(details, TForm1::tr("ずれがほぼ時間の単位でちょうどなので、タイムゾーンの設定の誤りか、"
                                            "ハードウェアクロックを現地時刻で保っていることが原因かもしれません。"
                                            "補正する前に、デスクトップの「日付と時刻」の設定でタイムゾーンが正しいか"
                                            "確かめてください。"));
  }
  details += QStringLiteral("\n\n");
  if (question.systemSynchronised) {
    // The system's own servers agree that the clock is right: it is this
    // server, or a forged reply, that is more likely wrong.
    return details +
           TForm1::tr("この時計はシステムの自動時刻同期が合わせていて、システムは同期済みだと言っています。"
                      "システムのサーバとこのサーバの時刻が %1食い違っているので、正しくないのはこのサーバの"
                      "ほうかもしれません。\n\nそれでも自動時刻同期をいったん止めて、このサーバの時刻に合わせますか?")
               .arg(OffsetInWords(question.offset));
  }
  if (question.farStep) {
    // Asked before anything is tried: whether automatic synchronisation
    // runs is not known yet.
    return details + TForm1::tr("大きなずれなので、合わせる前に確かめています。自動時刻同期が有効なときは、いったん止めて"
                                "時計を合わせ、すぐにまた有効にします (パスワードを聞かれることがあります)。"
                                "\n\n時計を合わせますか?");
  }
  return details +
         TForm1::tr("この時計はシステムの自動時刻同期が合わせています。今すぐ補正すると、自動時刻同期をいったん止めて"
                    "時計を合わせ、すぐにまた有効にします (パスワードを聞かれることがあります)。\n\n今すぐ補正しますか?");
}

bool NoByDefault(const quorix::sync::StepQuestion& question) {
  // A step of a year or more is a wrong server far more often than a clock
  // left off that long: Enter alone must not make it.
  return question.systemSynchronised || std::chrono::abs(question.offset) >= std::chrono::hours(24 * 365);
}

bool AskToPauseAutomaticSync(QWidget& window, const quorix::sync::StepQuestion& question) {
  quorix::platform::Trace("question-open");
  const bool yes = AskYesOrNo(window, TForm1::tr("時刻の補正"), PauseQuestionText(question),
                              PauseQuestionDetails(question),
                              NoByDefault(question) ? QMessageBox::No : QMessageBox::Yes);
  quorix::platform::Trace(yes ? "question-answered-yes" : "question-answered-no");
  return yes;
}
