#pragma once
// Text colours that read on their backgrounds under any colour scheme.

#include <QColor>
#include <QPalette>

class QLabel;

// WCAG 2's contrast ratio of two colours, from 1 to 21.
double ContrastRatio(const QColor& first, const QColor& second);

// The time keeps the design's black on its cream box; the date the
// design's navy where that reads on the window as the scheme paints it.
void PairDesignColours(QLabel& time, QLabel& date, const QPalette& window);
