// The yardstick for the window's cost: a bare Qt 6 Widgets window, built
// with the same compiler and Qt as quorix. With --text it also shows one
// line of Japanese text, which separates the cost of loading fonts (that a
// bare window never pays) from the rest. With --ticking that line is a
// clock in quorix's font and size, its text changed twice a second: the
// floor for what any clock display costs while idle.

#include <QApplication>
#include <QLabel>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Reference"));
  window.resize(358, 354);
  if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
    auto* label = new QLabel(QStringLiteral("時計合わせ 12:34:56"), &window);
    label->setFont(QFont(QStringLiteral("IPAPGothic"), 12));
    label->move(10, 10);
  }
  if (argc > 1 && std::strcmp(argv[1], "--ticking") == 0) {
    auto* label = new QLabel(&window);
    QFont font(QStringLiteral("IPAPGothic"));
    font.setPixelSize(48);
    label->setFont(font);
    label->setGeometry(6, 38, 218, 48);
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, label, [label] {
      label->setText(QTime::currentTime().toString(QStringLiteral("H:mm:ss")));
    });
    timer->start(500);
  }
  window.show();
  return QApplication::exec();
}
