#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtGlobal>

#include "application.h"
#include "design_scale.h"

// One application object for the whole test process, as in the program.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // A list that falls back to the user's own folder lands here, not in the
  // home of whoever runs the tests.
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  ::testing::InitGoogleTest(&argc, argv);
  QuorixApplication application(argc, argv);
  InstallJapaneseFontSubstitutes();
  return RUN_ALL_TESTS();
}
