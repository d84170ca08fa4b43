/*
 * Replaces the whole palette as soon as its window or base colour has a lightness below 128.
 */
#include "widgets/LightPalette.h"

#include <QStyle>

namespace {

bool IsDark(const QColor &color)
{
    return color.lightness() < 128;
}

} // namespace

QPalette LightPalette(const QPalette &palette, const QStyle *style)
{
    if (!IsDark(palette.color(QPalette::Window)) && !IsDark(palette.color(QPalette::Base)))
        return palette;
    return style->standardPalette();
}
