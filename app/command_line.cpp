#include "command_line.h"

#include <QTranslator>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/texts.h"

namespace {

constexpr const char* kUsage = QUORIX_TEXT(
    "CommandLine",
    "使い方: quorix [オプション]\n"
    "NTP サーバの時刻にこのパソコンの時計を合わせるウィンドウを開きます。\n"
    "\n"
    "  -h, --help     この説明を表示して終了します\n"
    "  --version      バージョンを表示して終了します\n"
    "  --check [-w 範囲] [-c 範囲] [-t 秒] [--json | --format prometheus] [サーバ...]\n"
    "                 時計がどれだけ合っているかを調べて 1 行で示すだけで、何も変えません\n"
    "                 (監視用。終了コード 0 正常、1 警告、2 危険、3 使い方の誤り。\n"
    "                 -w と -c はずれとその誤差の和の範囲、既定は 0.5 秒と 1 秒。\n"
    "                 複数のサーバは同時に問い合わせて一つの判定にします。\n"
    "                 詳しくは quorix --check -h)\n"
    "\n"
    "Qt の標準のオプション (-platform xcb、-style fusion、-reverse、-session など) も使えます。\n"
    "ボタン、サーバ一覧、ログの意味は man quorix にあります。\n");
constexpr const char* kUnknown = QUORIX_TEXT(
    "CommandLine",
    "quorix: 不明なオプションか引数です: %1\n"
    "使えるオプションは quorix --help で表示されます\n");

constexpr const char* kNoDisplay = QUORIX_TEXT(
    "CommandLine",
    "quorix: ディスプレイが見つかりません。デスクトップのセッションの中で起動してください\n");

// Every Qt program's own options: QApplication takes them from the command
// line itself, so they are passed over here. Those that take a value may
// give it after "=" or as the next argument.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "name", "title",
    "qmljsdebugger", "dialogs", "fontengine"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// How many arguments from `at` are a Qt option and its value; 0 where
// the argument is none.
std::size_t QtOptionLength(const std::vector<std::string>& arguments, std::size_t at) {
  std::string_view argument = arguments[at];
  if (argument.starts_with("--")) {
    argument.remove_prefix(2);
  } else if (argument.starts_with("-")) {
    argument.remove_prefix(1);
  } else {
    return 0;
  }
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  for (const std::string_view option : kQtOptionsWithValue) {
    if (name == option) {
      return equals != std::string_view::npos || at + 1 >= arguments.size() ? 1 : 2;
    }
  }
  for (const std::string_view flag : kQtFlags) {
    if (argument == flag) {
      return 1;
    }
  }
  return 0;
}

// The texts worded in the language given, through the catalogue where
// English is asked for. No application object exists yet, and none is
// needed to read the catalogue.
class Worded {
 public:
  Worded(UiLanguage language, const std::vector<QString>& catalogueFolders) {
    if (language == UiLanguage::kEnglish) {
      for (const QString& folder : catalogueFolders) {
        if (catalogue_.load(QStringLiteral("quorix_en"), folder)) {
          break;
        }
      }
    }
  }
  std::string operator()(const char* text) const {
    const QString translated = catalogue_.translate("CommandLine", text);
    return translated.isEmpty() ? std::string(text) : translated.toStdString();
  }

 private:
  QTranslator catalogue_;
};

}  // namespace

quorix::platform::Translate CatalogueTranslate(UiLanguage language, const std::vector<QString>& catalogueFolders) {
  auto catalogue = std::make_shared<QTranslator>();
  if (language == UiLanguage::kEnglish) {
    for (const QString& folder : catalogueFolders) {
      if (catalogue->load(QStringLiteral("quorix_en"), folder)) {
        break;
      }
    }
  }
  return [catalogue](const char* context, const char* text) {
    const QString translated = catalogue->translate(context, text);
    return translated.isEmpty() ? std::string(text) : translated.toStdString();
  };
}

std::string NoDisplayMessage(UiLanguage language, const std::vector<QString>& catalogueFolders) {
  return Worded(language, catalogueFolders)(kNoDisplay);
}

CommandLineAnswer AnswerCommandLine(const std::vector<std::string>& arguments, UiLanguage language,
                                    const std::vector<QString>& catalogueFolders) {
  // What is left once Qt's own options are passed over is the program's.
  std::vector<std::string> own;
  for (std::size_t at = 0; at < arguments.size();) {
    const std::size_t length = QtOptionLength(arguments, at);
    if (length == 0) {
      own.push_back(arguments[at]);
    }
    at += std::max<std::size_t>(length, 1);
  }
  if (own.empty()) {
    return {};
  }
  const Worded worded(language, catalogueFolders);
  const std::string& first = own.front();
  if (first == "--help" || first == "-h") {
    return {false, 0, worded(kUsage), {}};
  }
  if (first == "--version") {
    return {false, 0, "quorix " QUORIX_VERSION "\n", {}};
  }
  return {false, 2, {}, quorix::platform::FillIn(worded(kUnknown), {first})};
}
