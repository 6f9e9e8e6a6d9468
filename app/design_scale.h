#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The forms are laid out in pixels at 120 pixels per inch; each widget that
// has a font of its own says its character height in the dynamic property
// "designPixelSize".
inline constexpr double kDesignDotsPerInch = 120.0;

// Screen's logical DPI / 120.
double DesignScaleFactor(const QWidget& widget);

// The widget's designed character height at this scale, or 0 when the
// widget has no font of its own.
int ScaledDesignPixelSize(const QWidget& widget, double factor);

// Scales the form's size, every child's place and size, and the fonts.
void ApplyDesignScale(QWidget& form, double factor);

// Lets the forms' font family name a Japanese proportional gothic that this
// machine has, when the original one is missing.
void InstallJapaneseFontSubstitutes();

// The top-left corner for a window frame of the given size: the wanted one
// where the whole frame fits in the available area, else moved left and up
// until it does, never past the area's top-left.
QPoint PlaceWithin(const QRect& available, const QPoint& wanted, const QSize& frame);

// Where to move the window to be at the wanted place, or as near as its
// screen's available area lets the whole frame be seen.
QPoint PlaceOnScreen(const QWidget& window, const QPoint& wanted);
