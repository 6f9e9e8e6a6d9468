// Every text of both windows reads on what is behind it, under the default
// light palette, a dark one (as KDE's Breeze Dark and qt6ct hand to every Qt
// program) and a high-contrast one: measured on pictures of the windows as
// Qt paints them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>

#include <map>
#include <string>

#include "Quorix1.h"
#include "Unit2.h"
#include "log_view.h"
#include "tests/app/form_fixture.h"

namespace {

QPalette Scheme(const char* name) {
  QPalette palette;
  const auto set = [&palette](QRgb window, QRgb text, QRgb base, QRgb button) {
    palette.setColor(QPalette::Window, QColor(window));
    palette.setColor(QPalette::WindowText, QColor(text));
    palette.setColor(QPalette::Base, QColor(base));
    palette.setColor(QPalette::AlternateBase, QColor(base));
    palette.setColor(QPalette::Text, QColor(text));
    palette.setColor(QPalette::Button, QColor(button));
    palette.setColor(QPalette::ButtonText, QColor(text));
  };
  if (std::string(name) == "dark") {
    set(0x31363b, 0xeff0f1, 0x232629, 0x31363b);  // Breeze Dark's
  } else {
    set(0x000000, 0xffffff, 0x000000, 0x000000);  // white on black
  }
  return palette;
}

// The contrast between the commonest colour of the picture (what is behind
// the text) and the colour that stands out most from it (the text's core).
double TextContrast(const QImage& picture) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      ++counts[picture.pixel(x, y) & 0xFFFFFF];
    }
  }
  QRgb background = 0;
  int most = 0;
  for (const auto& [colour, count] : counts) {
    if (count > most) {
      most = count;
      background = colour;
    }
  }
  double best = 1;
  for (const auto& [colour, count] : counts) {
    best = std::max(best, ContrastRatio(QColor(background), QColor(colour)));
  }
  return best;
}

class ColourSchemeTest : public FormFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    saved_ = QApplication::palette();
    if (std::string(GetParam()) != "light") {
      QApplication::setPalette(Scheme(GetParam()));
    }
    FormFixture::SetUp();
  }
  void TearDown() override {
    FormFixture::TearDown();
    QApplication::setPalette(saved_);
  }

  QPalette saved_;
};

TEST_P(ColourSchemeTest, EveryTextReadsOnWhatIsBehindIt) {
  ShowAndActivate();
  form1_->Memo1->Append("NTPサーバの時刻に同期しました");
  form1_->Timer1Timer();
  const QImage window = form1_->grab().toImage();
  const auto part = [&window](QWidget* widget) {
    return window.copy(QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()));
  };
  struct Text {
    const char* name;
    QWidget* widget;
  };
  for (const Text& text : {Text{"time", form1_->Label5}, Text{"date", form1_->Label3},
                           Text{"weekday", form1_->Label4}, Text{"caption", form1_->Label1},
                           Text{"port caption", form1_->Label2},
                           Text{"log", form1_->Memo1->viewport()}}) {
    EXPECT_GE(TextContrast(part(text.widget)), 4.5) << text.name;
  }
  // A button's caption, inside its bevel.
  const QImage button = part(form1_->Button1);
  EXPECT_GE(TextContrast(button.copy(button.rect().adjusted(4, 4, -4, -4))), 4.5) << "button";

  form2_->show();
  const QImage help = form2_->Memo1->viewport()->grab().toImage();
  form2_->hide();
  EXPECT_GE(TextContrast(help), 4.5) << "help text";
}

TEST_P(ColourSchemeTest, TheDesignsColoursStayWhereTheyRead) {
  if (std::string(GetParam()) == "light") {
    // The default look is the design's: navy date, black time on cream.
    EXPECT_EQ(form1_->Label3->palette().color(QPalette::WindowText), QColor(0x000080));
    EXPECT_EQ(form1_->Label5->palette().color(QPalette::WindowText), QColor(Qt::black));
  }
  EXPECT_EQ(form1_->Label5->palette().color(QPalette::Window), QColor(255, 251, 240));
}

TEST_F(FormFixture, ASchemeChangedWhileRunningIsFollowed) {
  const QPalette saved = QApplication::palette();
  ShowAndActivate();
  QApplication::setPalette(Scheme("dark"));
  QApplication::processEvents();
  const QColor date = form1_->Label3->palette().color(QPalette::WindowText);
  QApplication::setPalette(saved);
  QApplication::processEvents();
  EXPECT_GE(ContrastRatio(date, Scheme("dark").color(QPalette::Window)), 4.5);
  EXPECT_EQ(form1_->Label3->palette().color(QPalette::WindowText), QColor(0x000080));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ColourSchemeTest, ::testing::Values("light", "dark", "highContrast"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.param; });

}  // namespace
