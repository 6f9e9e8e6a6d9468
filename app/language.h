#pragma once
// The language the window speaks: Japanese, its own, with a Japanese
// locale and under the C/POSIX locale; plain English with any other. The
// choice follows the session's locale as gettext reads it, and only its
// first language counts: LANGUAGE=ja:en is Japanese.

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <vector>

#include "platform/texts.h"

enum class UiLanguage { kJapanese, kEnglish };

UiLanguage ChooseUiLanguage(const std::function<const char*(const char*)>& environment);
UiLanguage ChooseUiLanguage();

// Loads what the language needs before any window is made: for English the
// program's catalogue (from the folder beside the program, else the
// installed one); for Japanese nothing, until the first context menu
// brings Qt's own texts in Japanese. Where no catalogue is found, the
// window speaks Japanese.
void InstallTranslations(QCoreApplication& application, UiLanguage language, const QString& programFolder);

// Where the English catalogue may be, first found first: beside the
// program in its build tree, then where the install put it.
std::vector<QString> CatalogueFolders(const QString& programFolder);

// Words the texts of the layers below the window through the catalogue.
quorix::platform::Translate TranslateThroughQt();
