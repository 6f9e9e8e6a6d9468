#include <gtest/gtest.h>

#include <QtGlobal>

#include "application.h"
#include "design_scale.h"

// One application object for the whole test process, as in the program.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  ::testing::InitGoogleTest(&argc, argv);
  QuorixApplication application(argc, argv);
  InstallJapaneseFontSubstitutes();
  return RUN_ALL_TESTS();
}
