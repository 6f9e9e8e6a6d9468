#include "Unit2.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

#include "application.h"
#include "design_scale.h"
#include "resources.h"
#include "ui_Unit2.h"

TForm2* Form2 = nullptr;

namespace {
// Screen pixels; the form description keeps only the size.
constexpr QPoint kDesignedPosition(356, 250);
}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TForm2>()) {
  InitQuorixResources();
  ui_->setupUi(this);
  setWindowIcon(QuorixIcon());
  Memo1 = ui_->Memo1;
  Button1 = ui_->Button1;
  Memo1->setAccessibleName(tr("ヘルプ"));
  ApplyDesignScale(*this, DesignScaleFactor(*this));
  // Placed before it is first mapped, the position goes out with the
  // window's size hints as one the program chose, which window managers
  // honour; a move after mapping races their own placement.
  move(PlaceOnScreen(*this, kDesignedPosition));
  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler([this] { Button1Click(); }); });
}

TForm2::~TForm2() {
  if (Form2 == this) {
    Form2 = nullptr;
  }
}

bool TForm2::event(QEvent* event) {
  // For a window manager that ignores the program's position: the dialog
  // belongs where it was designed, the first time at least, unless part of
  // it would stand off the screen there (a large scale on a small screen).
  // Later it opens where the user left it, as far as it fits.
  if (event->type() == QEvent::Show) {
    showing_ = true;
  }
  if (event->type() == QEvent::WindowActivate && showing_) {
    showing_ = false;
    const QPoint wanted = placed_ ? pos() : kDesignedPosition;
    placed_ = true;
    const QPoint onScreen = PlaceOnScreen(*this, wanted);
    if (onScreen != pos()) {
      move(onScreen);
    }
  }
  return QDialog::event(event);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  // Escape closes it, as it closes any dialog (QDialog's own); Enter on a
  // focused ＯＫ presses it, as on the main window.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && Button1->hasFocus()) {
    Button1->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm2::ShowListPath(const QString& path) {
  // Once: what the user typed into the text since stays as it is.
  QString text = Memo1->toPlainText();
  if (text.contains(QStringLiteral("%1"))) {
    Memo1->setPlainText(text.replace(QStringLiteral("%1"), path));
  }
}

void TForm2::Button1Click() { close(); }
