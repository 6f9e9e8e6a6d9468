#pragma once
// What the program says on its terminal before any window: --help and
// --version answer there and end, so that they work without a display; any
// other argument is refused the same way. Qt's own options (-platform,
// -style, -session, ...) are left to Qt. With no other argument the window
// opens.

#include <QString>

#include <string>
#include <vector>

#include "language.h"
#include "platform/texts.h"

struct CommandLineAnswer {
  bool openWindow = true;
  int exitCode = 0;
  std::string standardOutput;
  std::string standardError;
};

// arguments without the program's own name. The texts are worded in the
// language given, through the catalogue in catalogueFolders where English
// is asked for.
// The catalogue's words in the language given, for what is said before any
// application object exists.
quorix::platform::Translate CatalogueTranslate(UiLanguage language, const std::vector<QString>& catalogueFolders);

// The one line said where no display can be reached, in the language given.
std::string NoDisplayMessage(UiLanguage language, const std::vector<QString>& catalogueFolders);

CommandLineAnswer AnswerCommandLine(const std::vector<std::string>& arguments, UiLanguage language,
                                    const std::vector<QString>& catalogueFolders);
