#pragma once

#include <QPlainTextEdit>
#include <QString>

// The log: holds exactly the text appended to it, each message followed by
// CR LF, and shows it the way the classic edit control did: CR LF starts a
// line, while a lone CR or LF inside a message breaks nothing.
class TLogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TLogView(QWidget* parent = nullptr);

  void Append(const QString& message);
  void Clear();
  // The log's text, line breaks as CR LF.
  const QString& Text() const { return text_; }

  static QString DisplayForm(const QString& text);

 private:
  void TakeUserEdit();

  QString text_;
  bool updating_ = false;
};
