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
  // Puts the list file's path into the help text, where it says where the
  // list is kept.
  void ShowListPath(const QString& path);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool placed_ = false;
  // Shown, and not yet placed for this showing.
  bool showing_ = false;
  std::unique_ptr<Ui::TForm2> ui_;
};

extern TForm2* Form2;
