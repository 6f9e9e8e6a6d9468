#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TForm2;
}
class QPlainTextEdit;
class QPushButton;

// The help window, shown modally from the main window.
class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;

  QPlainTextEdit* Memo1;
  QPushButton* Button1;

  void Button1Click();

 protected:
  bool event(QEvent* event) override;
  // Esc leaves the window open: it closes by ＯＫ or by its close box.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool placed_ = false;
  // Shown, and not yet placed for this showing.
  bool showing_ = false;
  std::unique_ptr<Ui::TForm2> ui_;
};

extern TForm2* Form2;
