#pragma once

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
