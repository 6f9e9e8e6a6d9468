// The floor for quorix's start-up and memory: the designed main window
// itself, its form loaded as quorix loads it, and nothing else (no list
// file, no clock, no help window, no translations).

#include <QApplication>
#include <QWidget>

#include "log_view.h"
#include "ui_Quorix1.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  Ui::TForm1 form;
  form.setupUi(&window);
  window.show();
  return QApplication::exec();
}
