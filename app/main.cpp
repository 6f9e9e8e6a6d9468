#include <QApplication>
#include <QGuiApplication>
#include <QStyle>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <exception>
#include <string>
#include <vector>

#include "Quorix1.h"
#include "Unit2.h"
#include "application.h"
#include "check.h"
#include "command_line.h"
#include "design_scale.h"
#include "exit_signals.h"
#include "language.h"
#include "platform/files.h"
#include "platform/crt_time.h"
#include "platform/time_service.h"
#include "platform/trace.h"

namespace {

// While the application connects to its display: Qt's own lines are held
// back, and where it can reach no display at all (it would abort with a
// page about reinstalling), one line says so and the program ends.
struct DisplayConnection {
  static inline std::string noDisplay;
  static inline std::vector<std::pair<QtMsgType, QString>> heldBack;
  static inline QtMessageHandler previous = nullptr;

  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
      std::fputs(noDisplay.c_str(), stderr);
      std::_Exit(1);
    }
    heldBack.emplace_back(type, message);
    (void)context;
  }
  explicit DisplayConnection(std::string message) {
    noDisplay = std::move(message);
    previous = qInstallMessageHandler(Handle);
  }
  ~DisplayConnection() {
    qInstallMessageHandler(previous);
    for (const auto& [type, message] : heldBack) {
      QMessageLogContext context;
      if (previous != nullptr) {
        previous(type, context, message);
      } else {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
      }
    }
    heldBack.clear();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::vector<QString> catalogues =
      CatalogueFolders(QString::fromStdString(quorix::platform::ProgramFolder()));
  // A check for scripts and monitoring: no window, nothing set.
  if (IsCheck(arguments)) {
    quorix::platform::SettleTimeZone();
    CheckEnvironment environment;
    environment.programFolder = quorix::platform::ProgramFolder();
    environment.translate = CatalogueTranslate(ChooseUiLanguage(), catalogues);
    // Past -t's limit the plugin's line is due now; what still waits is
    // only sockets, which the exit closes.
    environment.answerAtDeadline = [](const CheckAnswer& late) {
      std::fputs(late.standardOutput.c_str(), stdout);
      std::fflush(stdout);
      std::_Exit(late.exitCode);
    };
    const CheckAnswer answer = RunCheck(arguments, environment);
    std::fputs(answer.standardOutput.c_str(), stdout);
    std::fputs(answer.standardError.c_str(), stderr);
    return answer.exitCode;
  }
  // Answered on the terminal, before anything needs a display.
  const CommandLineAnswer answer =
      AnswerCommandLine(std::vector<std::string>(argv + 1, argv + argc), ChooseUiLanguage(),
                        CatalogueFolders(QString::fromStdString(quorix::platform::ProgramFolder())));
  if (!answer.openWindow) {
    std::fputs(answer.standardOutput.c_str(), stdout);
    std::fputs(answer.standardError.c_str(), stderr);
    return answer.exitCode;
  }
  // Before Qt starts any thread: these may change the environment.
  quorix::platform::SettleTimeZone();
  // The main window's placement needs X11; in a Wayland session XWayland
  // gives it, and Qt's Wayland plugin is the fallback.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
  }
  std::optional<DisplayConnection> connecting(
      std::in_place, NoDisplayMessage(ChooseUiLanguage(),
                                      CatalogueFolders(QString::fromStdString(quorix::platform::ProgramFolder()))));
  QuorixApplication application(argc, argv);
  connecting.reset();
  // What Qt took from the command line, for tests of the real program.
  quorix::platform::Trace("platform " + QGuiApplication::platformName().toStdString());
  quorix::platform::Trace("style " + QApplication::style()->name().toStdString());
  quorix::platform::Trace(QGuiApplication::isRightToLeft() ? "layout right-to-left" : "layout left-to-right");
  // Ties the window to its launcher: the Wayland app ID, and what docks
  // match the desktop entry by.
  QGuiApplication::setDesktopFileName(QStringLiteral("jp.quorix.Quorix"));
  // Before the first window: its texts are worded as it is made.
  InstallTranslations(application, ChooseUiLanguage(),
                      QString::fromStdString(quorix::platform::ProgramFolder()));
  // Kept until the very end: a second signal while a pause is being undone
  // waits with the rest.
  const ExitSignals exitSignals([](int) { CloseAsTheCloseBoxDoes(); });
  try {
    InstallJapaneseFontSubstitutes();
    TForm1 form1;
    Form1 = &form1;
    TForm2 form2(&form1);
    Form2 = &form2;
    form1.show();
    QuorixApplication::exec();
  } catch (...) {
    ShowException(std::current_exception());
  }
  // The window is gone; an attempt that paused the system's automatic
  // synchronisation turns it back on before the program ends.
  quorix::platform::WaitUntilAutomaticSyncResumed();
  return 0;
}
