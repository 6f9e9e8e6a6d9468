#include "colour_pairing.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

// The design's colours: the time's text on its cream box, and the date.
constexpr QRgb kDesignTextColour = 0x000000;
constexpr QRgb kDesignDateColour = 0x000080;
// WCAG 2's minimum for text (level AA).
constexpr double kReadableContrast = 4.5;

}  // namespace

double ContrastRatio(const QColor& first, const QColor& second) {
  // WCAG 2's relative luminance of sRGB colours.
  const auto luminance = [](const QColor& colour) {
    const auto linear = [](double channel) {
      return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
  };
  const double a = luminance(first);
  const double b = luminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}


void PairDesignColours(QLabel& time, QLabel& date, const QPalette& window) {
  // The time's box keeps the design's cream whatever the scheme, so its
  // text keeps the design's black: the scheme's own text colour may be
  // light, and vanish on cream.
  QPalette timePalette = time.palette();
  timePalette.setColor(QPalette::WindowText, QColor(kDesignTextColour));
  time.setPalette(timePalette);
  // The date keeps the design's navy where it reads on the window as the
  // scheme paints it, and takes the scheme's text colour where it would not.
  const QColor navy(kDesignDateColour);
  const QColor dateColour = ContrastRatio(navy, window.color(QPalette::Window)) >= kReadableContrast
                                ? navy
                                : window.color(QPalette::WindowText);
  QPalette datePalette = date.palette();
  datePalette.setColor(QPalette::WindowText, dateColour);
  date.setPalette(datePalette);
}
