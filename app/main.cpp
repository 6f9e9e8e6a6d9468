#include <exception>

#include "Quorix1.h"
#include "Unit2.h"
#include "application.h"
#include "design_scale.h"
#include "platform/crt_time.h"

int main(int argc, char** argv) {
  // Before Qt starts any thread: this may change the environment.
  quorix::platform::SettleTimeZone();
  QuorixApplication application(argc, argv);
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
  return 0;
}
