#pragma once

#include <QPalette>

class QStyle;

// The style sheets draw dark text on backgrounds that they leave to the
// palette, so they need a light one. Returns the given palette where its
// window and base colours are light, else the style's own light palette.
QPalette LightPalette(const QPalette &palette, const QStyle *style);
