#pragma once

#include <QColor>

// WCAG 2 contrast ratio of two colours, from 1 (the same) to 21 (black on
// white): text reads at 4.5 or more.
double contrastRatio(const QColor& a, const QColor& b);
