#include "command_line.h"

#include <QTranslator>

#include "platform/texts.h"

namespace {

constexpr const char* kUsage = QUORIX_TEXT(
    "CommandLine",
    "使い方: quorix [オプション]\n"
    "NTP サーバの時刻にこのパソコンの時計を合わせるウィンドウを開きます。\n"
    "\n"
    "  -h, --help     この説明を表示して終了します\n"
    "  --version      バージョンを表示して終了します\n"
    "\n"
    "ボタン、サーバ一覧、ログの意味は man quorix にあります。\n");
constexpr const char* kUnknown = QUORIX_TEXT(
    "CommandLine",
    "quorix: 不明なオプションか引数です: %1\n"
    "使えるオプションは quorix --help で表示されます\n");

}  // namespace

CommandLineAnswer AnswerCommandLine(const std::vector<std::string>& arguments, UiLanguage language,
                                    const std::vector<QString>& catalogueFolders) {
  if (arguments.empty()) {
    return {};
  }
  // No application object exists yet, and none is needed to read the
  // catalogue.
  QTranslator catalogue;
  if (language == UiLanguage::kEnglish) {
    for (const QString& folder : catalogueFolders) {
      if (catalogue.load(QStringLiteral("quorix_en"), folder)) {
        break;
      }
    }
  }
  const auto worded = [&catalogue](const char* text) {
    const QString translated = catalogue.translate("CommandLine", text);
    return translated.isEmpty() ? std::string(text) : translated.toStdString();
  };
  const std::string& first = arguments.front();
  if (first == "--help" || first == "-h") {
    return {false, 0, worded(kUsage), {}};
  }
  if (first == "--version") {
    return {false, 0, "quorix " QUORIX_VERSION "\n", {}};
  }
  return {false, 2, {}, quorix::platform::FillIn(worded(kUnknown), {first})};
}
