#include "language.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <cstdlib>
#include <string_view>

namespace {

bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

UiLanguage ChooseUiLanguage(const std::function<const char*(const char*)>& environment) {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (IsSet(environment(name))) {
      locale = environment(name);
      break;
    }
  }
  const std::string_view chosen = IsSet(locale) ? locale : "C";
  // Under the C locale gettext reads no LANGUAGE, and the program speaks
  // its own language.
  if (chosen == "C" || chosen == "POSIX" || chosen.starts_with("C.")) {
    return UiLanguage::kJapanese;
  }
  std::string_view first = chosen;
  if (const char* languages = environment("LANGUAGE"); IsSet(languages)) {
    std::string_view list = languages;
    while (!list.empty() && list.front() == ':') {
      list.remove_prefix(1);
    }
    if (!list.empty()) {
      first = list.substr(0, list.find(':'));
    }
  }
  return first.starts_with("ja") ? UiLanguage::kJapanese : UiLanguage::kEnglish;
}

UiLanguage ChooseUiLanguage() { return ChooseUiLanguage([](const char* name) { return std::getenv(name); }); }

void InstallTranslations(QCoreApplication& application, UiLanguage language, const QString& programFolder) {
  auto* translator = new QTranslator(&application);
  bool loaded = false;
  if (language == UiLanguage::kEnglish) {
    // Beside the program in its build tree; where the install put it,
    // from the program's own folder, wherever the prefix is.
    for (const QString& folder : {programFolder + QStringLiteral("/translations"),
                                  programFolder + QStringLiteral("/" QUORIX_TRANSLATIONS_FROM_PROGRAM)}) {
      if (translator->load(QStringLiteral("quorix_en"), folder)) {
        loaded = true;
        break;
      }
    }
  } else {
    // Qt's own texts (a context menu's Undo, Copy and Paste) in Japanese,
    // from qt6-translations-l10n where it is installed.
    loaded = translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  }
  if (loaded) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

quorix::platform::Translate TranslateThroughQt() {
  return [](const char* context, const char* text) {
    return QCoreApplication::translate(context, text).toStdString();
  };
}
