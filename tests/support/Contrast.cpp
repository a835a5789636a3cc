/*
 * WCAG 2 contrast ratio from each colour's relative luminance.
 */
#include "Contrast.h"

#include <QtMath>

namespace {

// WCAG relative luminance.
double luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : qPow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // Lighter over darker, so order does not matter: white and black give (1 + 0.05) / (0 + 0.05)
    // = 21.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}
