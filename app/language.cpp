#include "language.h"

#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdlib>
#include <string_view>

namespace {

bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

// Qt's own texts in Japanese (a context menu's Undo, Copy and Paste), from
// qt6-translations-l10n where it is installed: loaded when the first
// context menu is asked for, so that start-up pays nothing for them.
class QtTextsAtFirstMenu : public QObject {
 public:
  explicit QtTextsAtFirstMenu(QCoreApplication& application) : QObject(&application) {
    application.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ContextMenu) {
      QCoreApplication::instance()->removeEventFilter(this);
      auto* translator = new QTranslator(QCoreApplication::instance());
      if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
      } else {
        delete translator;
      }
      deleteLater();
    }
    return QObject::eventFilter(watched, event);
  }
};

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
  if (language == UiLanguage::kJapanese) {
    new QtTextsAtFirstMenu(application);
    return;
  }
  auto* translator = new QTranslator(&application);
  for (const QString& folder : CatalogueFolders(programFolder)) {
    if (translator->load(QStringLiteral("quorix_en"), folder)) {
      QCoreApplication::installTranslator(translator);
      return;
    }
  }
  delete translator;
}

std::vector<QString> CatalogueFolders(const QString& programFolder) {
  // Where the install put it, from the program's own folder, wherever the
  // prefix is.
  return {programFolder + QStringLiteral("/translations"),
          programFolder + QStringLiteral("/" QUORIX_TRANSLATIONS_FROM_PROGRAM)};
}

quorix::platform::Translate TranslateThroughQt() {
  return [](const char* context, const char* text) {
    return QCoreApplication::translate(context, text).toStdString();
  };
}
