#include "questions.h"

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
  return AskYesOrNo(
      window, TForm1::tr("サーバの削除"), TForm1::tr("一覧で選ばれている「%1」を削除しますか?").arg(selected),
      TForm1::tr("入力欄に表示されている「%1」ではなく、選ばれている項目が削除されます。").arg(shown),
      QMessageBox::No);
}

QString PauseQuestionText(const quorix::sync::StepQuestion& question) {
  const std::string magnitude = quorix::sync::SignedSeconds(question.offset).substr(1);
  QString server = TForm1::tr("「%1」").arg(QString::fromStdString(question.server));
  if (question.address != question.server) {
    server += QStringLiteral(" (%1)").arg(QString::fromStdString(question.address));
  }
  // Whole sentences, so that each language words its own direction.
  return (question.offset.count() >= 0 ? TForm1::tr("このパソコンの時計は %1 より %2 秒遅れています。")
                                       : TForm1::tr("このパソコンの時計は %1 より %2 秒進んでいます。"))
      .arg(server, QString::fromStdString(magnitude));
}

QString PauseQuestionDetails(const quorix::sync::StepQuestion& question) {
  if (question.systemSynchronised) {
    // The system's own servers agree that the clock is right: it is this
    // server, or a forged reply, that is more likely wrong.
    return TForm1::tr("この時計はシステムの自動時刻同期が合わせていて、システムは同期済みだと言っています。"
                      "システムのサーバとこのサーバの時刻が %1 秒食い違っているので、正しくないのはこのサーバの"
                      "ほうかもしれません。\n\nそれでも自動時刻同期をいったん止めて、このサーバの時刻に合わせますか?")
        .arg(QString::fromStdString(quorix::sync::SignedSeconds(question.offset).substr(1)));
  }
  return TForm1::tr("この時計はシステムの自動時刻同期が合わせています。今すぐ補正すると、自動時刻同期をいったん止めて"
                    "時計を合わせ、すぐにまた有効にします (パスワードを聞かれることがあります)。\n\n今すぐ補正しますか?");
}

bool AskToPauseAutomaticSync(QWidget& window, const quorix::sync::StepQuestion& question) {
  quorix::platform::Trace("question-open");
  const bool yes = AskYesOrNo(window, TForm1::tr("時刻の補正"), PauseQuestionText(question),
                              PauseQuestionDetails(question),
                              question.systemSynchronised ? QMessageBox::No : QMessageBox::Yes);
  quorix::platform::Trace(yes ? "question-answered-yes" : "question-answered-no");
  return yes;
}
