#include "log_view.h"

#include <QScrollBar>
#include <QTextCursor>

TLogView::TLogView(QWidget* parent) : QPlainTextEdit(parent) {
  connect(this, &QPlainTextEdit::textChanged, this, &TLogView::TakeUserEdit);
}

QString TLogView::DisplayForm(const QString& text) {
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      shown += u'\n';
      ++i;
    } else if (c != u'\r' && c != u'\n') {
      shown += c;
    }
  }
  return shown;
}

void TLogView::Append(const QString& message) {
  const QString piece = message + QStringLiteral("\r\n");
  text_ += piece;
  updating_ = true;
  QScrollBar* bar = verticalScrollBar();
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.insertText(DisplayForm(piece));
  bar->setValue(bar->maximum());
  updating_ = false;
}

void TLogView::Clear() {
  text_.clear();
  updating_ = true;
  clear();
  updating_ = false;
}

void TLogView::TakeUserEdit() {
  // Text typed by the user, or set as a whole, becomes the log's text; its
  // line breaks are CR LF like every appended one.
  if (!updating_) {
    text_ = toPlainText();
    text_.replace(u'\n', QStringLiteral("\r\n"));
  }
}
