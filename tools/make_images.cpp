// Draws the PNG images that the style sheet and the combo box use and writes
// them into the folder given on the command line:
//
//     tilvara_make_images <output folder>
//
// The output is committed under resources/gui/images/, so the resources stay
// plain files that a designer can replace; rerun this only to redraw them.
//
// Shapes are drawn pixel by pixel on non-premultiplied ARGB32 images, so that
// every colour is stored exactly (a premultiplied round trip would shift the
// RGB of the half-transparent scroll-bar pixels).

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QTextStream>

#include <cstdio>

namespace {

QImage NewImage(int Width, int Height)
{
    QImage image(Width, Height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Down-pointing triangle of the combo-box indicator: five rows, 10, 8, 6, 4
// and 2 pixels wide, centred on columns 8 to 17, rows 12 to 16.
QImage Indicator(const QColor &colour)
{
    QImage image = NewImage(26, 28);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int row = 0; row < 5; ++row)
        painter.fillRect(QRect(8 + row, 12 + row, 10 - 2 * row, 1), colour);
    return image;
}

// Cut-out glyphs of the round icons, on the 18 x 18 grid: '#' is cut away.
// Both are two pixels wide in their strokes and centred on the disc.
const char *const kInfoGlyph[] = {
    "........##........", // row 4: the dot
    "........##........",
    "..................",
    "........##........", // rows 7 to 13: the stem
    "........##........",
    "........##........",
    "........##........",
    "........##........",
    "........##........",
    "........##........",
};

const char *const kHelpGlyph[] = {
    ".......####.......", // row 4: the arc
    "......##..##......",
    "..........##......",
    ".........##.......",
    "........##........",
    "........##........",
    "..................",
    "........##........", // rows 12 and 13: the dot
    "........##........",
};

// A disc 16 pixels across (columns and rows 1 to 16) with a glyph cut out.
// The rim is smoothed by coverage: its pixels keep the exact colour and take
// the covered fraction as their alpha.
QImage Disc(const QColor &colour, const char *const *glyph, int GlyphRows)
{
    QImage image = NewImage(18, 18);
    const int samples = 4;
    const double centre = 9.0;
    const double radius = 8.0;
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x) {
            int inside = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const double px = x + (sx + 0.5) / samples - centre;
                    const double py = y + (sy + 0.5) / samples - centre;
                    if (px * px + py * py <= radius * radius)
                        ++inside;
                }
            }
            if (inside == 0)
                continue;
            const int alpha = (inside * 255 + samples * samples / 2) / (samples * samples);
            image.setPixel(x, y, qRgba(colour.red(), colour.green(), colour.blue(), alpha));
        }
    }
    const int top = 4;
    for (int row = 0; row < GlyphRows; ++row) {
        for (int x = 0; x < 18; ++x) {
            if (glyph[row][x] == '#')
                image.setPixel(x, top + row, qRgba(0, 0, 0, 0));
        }
    }
    return image;
}

// Scroll-bar handle: columns 1 to 8 filled, columns 0 and 9 left clear.
QImage ScrollHandle(int Alpha)
{
    QImage image = NewImage(10, 6);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 1; x <= 8; ++x)
            image.setPixel(x, y, qRgba(0x95, 0x95, 0x95, Alpha));
    }
    return image;
}

bool Save(const QImage &image, const QDir &dir, const QString &strName)
{
    const QString path = dir.filePath(strName + QStringLiteral(".png"));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", qPrintable(args.value(0)));
        return 2;
    }
    QDir dir(args.at(1));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(args.at(1)));
        return 1;
    }

    struct Coloured { const char *state; QColor colour; };
    const Coloured indicators[] = {
        {"normal", QColor(0x6B, 0x75, 0x80)},
        {"hover", QColor(0x2D, 0xA3, 0xFF)},
        {"pressed", QColor(0x00, 0x79, 0xBC)},
        {"disabled", QColor(0xA8, 0xAB, 0xAD)},
    };
    const Coloured icons[] = {
        {"normal", QColor(0x00, 0x86, 0xE6)},
        {"hover", QColor(0x00, 0x95, 0xFF)},
        {"select", QColor(0x00, 0x77, 0xCC)},
    };
    const struct { const char *state; int alpha; } handles[] = {
        {"normal", 76}, {"hover", 114}, {"pressed", 140},
    };

    bool ok = true;
    for (const Coloured &c : indicators)
        ok &= Save(Indicator(c.colour), dir, QStringLiteral("cmb_indicator_%1").arg(QLatin1String(c.state)));
    for (const Coloured &c : icons) {
        ok &= Save(Disc(c.colour, kInfoGlyph, int(sizeof kInfoGlyph / sizeof *kInfoGlyph)), dir,
                   QStringLiteral("icon_btn_info_s_%1").arg(QLatin1String(c.state)));
        ok &= Save(Disc(c.colour, kHelpGlyph, int(sizeof kHelpGlyph / sizeof *kHelpGlyph)), dir,
                   QStringLiteral("icon_btn_help_s_%1").arg(QLatin1String(c.state)));
    }
    for (const auto &h : handles)
        ok &= Save(ScrollHandle(h.alpha), dir, QStringLiteral("scrollbar_v_%1").arg(QLatin1String(h.state)));
    return ok ? 0 : 1;
}
