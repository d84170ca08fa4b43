/*
 * Checks the style sheets and images in the Qt resources against tables of expected values.
 * ReadResource loads a sheet and ParseSheet cuts it into rules, which the sheet tests compare by
 * position, selector and declaration text. The image tests decode the PNGs and hold their pixels
 * against ExpectedAlpha, which describes the shapes by arithmetic instead of stored reference
 * pictures. The last test hands both sheets to Qt and measures a real scroll bar, so it works on
 * application-wide state and clears the sheet at its end.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

namespace {

// A resource that cannot be opened yields an empty string, and ParseSheet makes zero rules of
// that. This is why sheetsLoad tests for emptiness outright and rules checks its index before
// using it.
QString ReadResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// One block of a sheet. The text stays as written apart from blanks, semicolons included, so that
// the tests can compare it literally.
struct Rule
{
    QString selector; // the selectors, joined by ", " with single blanks
    QStringList declarations; // one per line, in file order
};

// Splits a sheet into its rules. Declarations are taken line by line, so a
// rule that put two on one line would show up as one odd entry.
QVector<Rule> ParseSheet(QString text)
{
    // Comments go first, so that braces or commas inside them cannot upset the searches below. The
    // lazy .*? stops at the nearest end mark, where a greedy match would swallow the rules between
    // two comments, and the option lets a comment run over several lines.
    text.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                   QRegularExpression::DotMatchesEverythingOption));
    QVector<Rule> rules;
    // pos stands just after the previous rule's closing brace, so the text from pos to the next
    // opening brace is the selector list.
    int pos = 0;
    while (true) {
        const int open = text.indexOf(QLatin1Char('{'), pos);
        if (open < 0)
            break;
        const int close = text.indexOf(QLatin1Char('}'), open);
        // A block without a closing brace ends the parse and is left out of the result.
        if (close < 0)
            break;
        Rule rule;
        // Cleaning each selector by itself makes a list written over several lines equal to the
        // one-line form in the table: "A:on ,", a line break and "  A:focus" become "A:on,
        // A:focus". A block with no selector gives an empty string, which declarationsOnePerLine
        // rejects.
        QStringList selectors = text.mid(pos, open - pos).split(QLatin1Char(','));
        for (QString &s : selectors)
            s = s.simplified();
        rule.selector = selectors.join(QStringLiteral(", "));
        // Cutting at line ends and not at semicolons keeps the ';' in the entry, where
        // declarationsOnePerLine can count it. Blank pieces, such as the rest of the line after
        // the opening brace, are skipped.
        for (const QString &line : text.mid(open + 1, close - open - 1).split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                rule.declarations << line.trimmed();
        }
        rules << rule;
        pos = close + 1;
    }
    return rules;
}

const QString kGuiSheet = QStringLiteral(":/gui/style.qss");
const QString kStyleSheet = QStringLiteral(":/style/style.qss");

// Selects the pixel pattern that ExpectedAlpha applies to an image; images_data assigns one to
// each row.
enum Shape { Triangle, InfoDisc, HelpDisc, Handle };

// The cut-outs of the round icons, rows 4 onwards; '#' is transparent.
const char *const kInfoCut[] = {
    "........##........",
    "........##........",
    "..................",
    "........##........",
    "........##........",
    "........##........",
    "........##........",
    "........##........",
    "........##........",
    "........##........",
};
// Nine rows against the info icon's ten, so this cut ends at y = 12 and the other at y = 13. InCut
// takes the row count from the array, but relies on each string being 18 characters long, the
// width of the icons.
const char *const kHelpCut[] = {
    ".......####.......",
    "......##..##......",
    "..........##......",
    ".........##.......",
    "........##........",
    "........##........",
    "..................",
    "........##........",
    "........##........",
};

// Meant for the two discs: any shape other than InfoDisc is looked up in the help table. Rows
// outside the table are not cut, while x is not checked, so it must lie within 0 to 17. images()
// ensures that by comparing the image size before it looks at pixels.
bool InCut(Shape shape, int x, int y)
{
    const int row = y - 4;
    if (shape == InfoDisc)
        return row >= 0 && row < int(std::size(kInfoCut)) && kInfoCut[row][x] == '#';
    return row >= 0 && row < int(std::size(kHelpCut)) && kHelpCut[row][x] == '#';
}

// Squared distances from the disc's centre (9, 9) to the nearest and to the
// farthest point of pixel (x, y).
double NearestSquared(int x, int y)
{
    // Pixel x covers the span from x to x + 1. Left of the centre its right edge is nearest, right
    // of the centre its left edge; columns 8 and 9 both touch the centre line and give 0.
    const double dx = qMax(0.0, qMax(9.0 - (x + 1), x - 9.0));
    const double dy = qMax(0.0, qMax(9.0 - (y + 1), y - 9.0));
    return dx * dx + dy * dy;
}
double FarthestSquared(int x, int y)
{
    // The farther of the pixel's two edges counts on each axis. Pixel (2, 8) has dx = 7 and dy =
    // 1, so the result is 50.
    const double dx = qMax(qAbs(x - 9.0), qAbs(x + 1 - 9.0));
    const double dy = qMax(qAbs(y - 9.0), qAbs(y + 1 - 9.0));
    return dx * dx + dy * dy;
}

// Expected alpha of a pixel, or -1 where the shape leaves it open (the
// smoothed rim of a disc may take any alpha).
int ExpectedAlpha(Shape shape, int Alpha, int x, int y)
{
    // The coordinates are absolute and fit the sizes listed in images_data, so an image of another
    // size needs other numbers here. Alpha matters to the handle alone; the other shapes use fixed
    // values.
    switch (shape) {
    case Triangle: {
        // The triangle points down and loses one pixel at each side per row: y = 12 covers x from
        // 8 to 17, ten pixels, and y = 16 covers just 12 and 13.
        const int row = y - 12;
        return row >= 0 && row < 5 && x >= 8 + row && x <= 17 - row ? 255 : 0;
    }
    case Handle:
        // Columns 0 and 9 of the ten stay transparent as a margin, whatever the row.
        return x >= 1 && x <= 8 ? Alpha : 0;
    case InfoDisc:
    case HelpDisc:
        // The disc has radius 8, hence 64. A pixel whose nearest point is already that far out
        // must be clear. The cut-out is tested before the rim, so its edges are exact and may not
        // be smoothed.
        if (NearestSquared(x, y) >= 64.0 || InCut(shape, x, y))
            return 0;
        // A pixel wholly inside is solid, and one that the circle crosses is open. Along row 8, x
        // = 0 has a nearest value of 64 and is clear, x = 1 has 49 and 65 and is open, x = 2 has a
        // farthest value of 50 and is solid.
        return FarthestSquared(x, y) <= 64.0 ? 255 : -1;
    }
    return 0;
}

} // namespace

// Lets Shape be stored in a QVariant, as the test table does with its columns. The macro
// specialises a Qt template and so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Shape)

class tst_Resources : public QObject
{
    Q_OBJECT
private slots:
    void sheetsLoad();
    void rules_data();
    void rules();
    void declarationsOnePerLine();
    void urlsNameResources();
    void imageSet();
    void images_data();
    void images();
    void joinedSheetApplies();
};

void tst_Resources::sheetsLoad()
{
    const QString gui = ReadResource(kGuiSheet);
    const QString style = ReadResource(kStyleSheet);
    QVERIFY(!gui.isEmpty());
    QVERIFY(!style.isEmpty());
    QVERIFY(!gui.contains(QChar(0)));
    QCOMPARE(ParseSheet(style).size(), 3);
    // Rules 1-19, 22-31 and 44-64; the optional ones are left out.
    QCOMPARE(ParseSheet(gui).size(), 19 + 10 + 21);
}

void tst_Resources::rules_data()
{
    // The number in a row's name is the rule's number, while index is its place among the rules
    // present. The gaps shift it: rules 1 to 19 have index number - 1, rules 22 to 31 number - 3,
    // and rules 44 to 64 number - 15, so rule 44 is at 29. A rule added or removed in the sheet
    // moves the index of all that follow.
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QStringList>("declarations");

    QTest::newRow("gui 1, every widget") << kGuiSheet << 0 << "QWidget"
        << QStringList{"color: #36434D;", "font-size: 12px;"};
    QTest::newRow("gui 2, main window") << kGuiSheet << 1 << "MainWindow"
        << QStringList{"background-color: #EEEEEE;", "border-top: 3px solid #2DA3FF;"};
    QTest::newRow("gui 5, combo box open, focused, highlighted") << kGuiSheet << 4
        << "TavComboBox:on, TavComboBox:focus, TavComboBox[Highlight=\"true\"]"
        << QStringList{"border-color: #0079BC;",
                       "border-top: 2px double qlineargradient(x1:0.0, y1:0.0, x2:0.0, y2:1.0, stop:0.33 #0079BC, stop:0.67 #D8DCE0);"};
    QTest::newRow("gui 12, combo box not legal") << kGuiSheet << 11 << "TavComboBox[Legal=\"false\"]:!disabled"
        << QStringList{"border-color: #FA4B4B;",
                       "border-top: 2px double qlineargradient(x1:0.0, y1:0.0, x2:0.0, y2:1.0, stop:0.33 #FA4B4B, stop:0.67 #DADFE3);"};
    QTest::newRow("gui 16, message area") << kGuiSheet << 15 << ".QLineEdit, QTextEdit"
        << QStringList{"font-size: 12px;", "text-align: left;", "height: 24px;", "padding-left: 6px;",
                       "padding-top: 1px;", "padding-right: 3px;", "padding-bottom: 0px;", "color: #575757;",
                       "background-color: #E9EEF2;", "border: 1px solid #BFBFBF;",
                       "border-top: 2px double qlineargradient(x1:0.0, y1:0.0, x2:0.0, y2:1.0, stop:0.33 #BFBFBF, stop:0.67 #D8DCE0);",
                       "lineedit-password-character: 8226;"};
    QTest::newRow("gui 18, message area focused") << kGuiSheet << 17
        << ".QLineEdit:focus, .QLineEdit:pressed, QTextEdit:focus, QTextEdit:pressed"
        << QStringList{"border-color: #0079BC;",
                       "border-top: 2px double qlineargradient(x1:0.0, y1:0.0, x2:0.0, y2:1.0, stop:0.33 #0079BC, stop:0.67 #D8DCE0);"};
    QTest::newRow("gui 22, button") << kGuiSheet << 19 << ".TavButton"
        << QStringList{"font-size: 12px;", "text-align: center;", "padding: 0px 14px 2px 14px;", "color: #5D5D5D;",
                       "background-color: #F5F6FA;", "border: 1px solid #C6C6C6;", "border-radius: 2px;",
                       "border-top: 2px double qlineargradient(x1:1.0, y1:0.0, x2:1.0, y2:1.0, stop:0.33 #C6C6C6, stop:0.67 #F8F8FB);"};
    QTest::newRow("gui 24, button pressed") << kGuiSheet << 21 << ".TavButton:pressed"
        << QStringList{"color: #FFFFFF;", "background-color: #549AD8;", "border-color: #3482C8;",
                       "border-top: 2px double qlineargradient(x1:1.0, y1:0.0, x2:1.0, y2:1.0, stop:0.33 #3482C8, stop:0.67 #4C8BC2);"};
    QTest::newRow("gui 31, blue button disabled") << kGuiSheet << 28 << ".TavBlueButton:disabled"
        << QStringList{"color: #99D4FF;", "background-color: #5CA9ED;", "border-color: #3482C8;",
                       "border-top: 2px double qlineargradient(x1:1.0, y1:0.0, x2:1.0, y2:1.0, stop:0.33 #3482C8, stop:0.67 #6DB2EF);"};
    QTest::newRow("gui 44, ticket table") << kGuiSheet << 29 << "QTableView"
        << QStringList{"color: #595F6D;", "font-size: 12px;", "background: #EEEEEE;", "border: 0px;",
                       "selection-background-color: #D5E5EE;"};
    QTest::newRow("gui 47, focused unselected cell") << kGuiSheet << 32 << "QTableView::item:focus:!selected"
        << QStringList{"border: 0px;", "background-color: transparent;"};
    QTest::newRow("gui 48, ticket header") << kGuiSheet << 33 << "QTableView QHeaderView"
        << QStringList{"background-color: #D9DBDB;", "color: #595F6D;", "border: 0px;", "font-size: 12px;",
                       "font-weight: bold;", "font-family: verdana;"};
    QTest::newRow("gui 54, scroll handle hovered") << kGuiSheet << 39 << "QScrollBar::handle:vertical:hover"
        << QStringList{"min-height: 45px;", "border-image: url(:/gui/images/scrollbar_v_hover.png);"};
    QTest::newRow("gui 56, scroll pages") << kGuiSheet << 41
        << "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
        << QStringList{"background-color: transparent;"};
    QTest::newRow("gui 58, scroll up arrow") << kGuiSheet << 43 << "QScrollBar::sub-line:vertical"
        << QStringList{"height: 0px;", "background-color: transparent;", "subcontrol-position: top;",
                       "subcontrol-origin: margin;"};
    QTest::newRow("gui 59, info button at rest") << kGuiSheet << 44 << "TavInfoButton:!hover:!pressed"
        << QStringList{"border-image: url(:/gui/images/icon_btn_info_s_normal.png);"};
    QTest::newRow("gui 64, help button pressed") << kGuiSheet << 49 << "TavHelpButton:pressed"
        << QStringList{"border-image: url(:/gui/images/icon_btn_help_s_select.png);"};

    QTest::newRow("style 1, main window") << kStyleSheet << 0 << "MainWindow"
        << QStringList{"border: none !important;"};
    QTest::newRow("style 2, message area") << kStyleSheet << 1 << "QTextEdit"
        << QStringList{"font-size: 12px;", "font-family: Verdana;", "padding-left: 8px;"};
    QTest::newRow("style 3, number display") << kStyleSheet << 2 << "QLabel#NumDisplay"
        << QStringList{"background-color: #F7F7F7;", "font-family: Verdana;", "font-weight: bold;",
                       "font-size: 16px;", "color: #595F6D;"};
}

// The index pins each rule's place in its file, which decides between rules
// of equal specificity (hover before pressed, the second sheet after the
// first).
void tst_Resources::rules()
{
    QFETCH(QString, sheet);
    QFETCH(int, index);
    QFETCH(QString, selector);
    QFETCH(QStringList, declarations);

    // The sheet is read and parsed afresh for each table row, so rows do not depend on each other.
    const QVector<Rule> rules = ParseSheet(ReadResource(sheet));
    // Must come before at(), which does not accept an index past the end. A failing QVERIFY
    // returns from the test.
    QVERIFY(index < rules.size());
    QCOMPARE(rules.at(index).selector, selector);
    QCOMPARE(rules.at(index).declarations, declarations);
}

void tst_Resources::declarationsOnePerLine()
{
    for (const QString &sheet : {kGuiSheet, kStyleSheet}) {
        for (const Rule &rule : ParseSheet(ReadResource(sheet))) {
            QVERIFY2(!rule.selector.isEmpty(), qPrintable(sheet));
            QVERIFY2(!rule.declarations.isEmpty(), qPrintable(rule.selector));
            for (const QString &line : rule.declarations) {
                // One semicolon, at the end, rejects both two declarations on a line and one
                // declaration spread over two. Colons have no upper limit, because gradients and
                // resource paths contain more of them.
                QVERIFY2(line.endsWith(QLatin1Char(';')) && line.count(QLatin1Char(';')) == 1
                             && line.count(QLatin1Char(':')) >= 1,
                         qPrintable(rule.selector + QStringLiteral(" / ") + line));
            }
        }
    }
}

void tst_Resources::urlsNameResources()
{
    const QString text = ReadResource(kGuiSheet) + ReadResource(kStyleSheet);
    // Captures everything up to the first closing bracket, quotes included, so a quoted path would
    // fail the prefix check below.
    QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    QStringList seen;
    auto it = url.globalMatch(text);
    while (it.hasNext()) {
        const QString path = it.next().captured(1);
        QVERIFY2(path.startsWith(QStringLiteral(":/gui/images/")), qPrintable(path));
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
        seen << path;
    }
    // Counts uses and not distinct files: a path named twice adds two.
    QCOMPARE(seen.size(), 9);
}

// The image folder holds exactly the images of the table below.
void tst_Resources::imageSet()
{
    // Sorting by name gives a fixed order, and the loops below add their names in that same order,
    // because the lists are compared entry by entry. They come to 4 + 6 + 3 = 13 files.
    QStringList names = QDir(QStringLiteral(":/gui/images")).entryList(QDir::Files, QDir::Name);
    QStringList expected;
    for (const char *state : {"disabled", "hover", "normal", "pressed"})
        expected << QStringLiteral("cmb_indicator_%1.png").arg(QLatin1String(state));
    for (const char *icon : {"help", "info"}) {
        for (const char *state : {"hover", "normal", "select"})
            expected << QStringLiteral("icon_btn_%1_s_%2.png").arg(QLatin1String(icon), QLatin1String(state));
    }
    for (const char *state : {"hover", "normal", "pressed"})
        expected << QStringLiteral("scrollbar_v_%1.png").arg(QLatin1String(state));
    QCOMPARE(names, expected);
}

void tst_Resources::images_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("alpha");

    // ExpectedAlpha's coordinates belong to these sizes, so a size and its shape have to change
    // together.
    const QSize indicator(26, 28);
    QTest::newRow("indicator normal") << "cmb_indicator_normal" << indicator << Triangle << QColor("#6B7580") << 255;
    QTest::newRow("indicator hover") << "cmb_indicator_hover" << indicator << Triangle << QColor("#2DA3FF") << 255;
    QTest::newRow("indicator pressed") << "cmb_indicator_pressed" << indicator << Triangle << QColor("#0079BC") << 255;
    QTest::newRow("indicator disabled") << "cmb_indicator_disabled" << indicator << Triangle << QColor("#A8ABAD") << 255;
    const QSize icon(18, 18);
    QTest::newRow("info normal") << "icon_btn_info_s_normal" << icon << InfoDisc << QColor("#0086E6") << 255;
    QTest::newRow("info hover") << "icon_btn_info_s_hover" << icon << InfoDisc << QColor("#0095FF") << 255;
    QTest::newRow("info select") << "icon_btn_info_s_select" << icon << InfoDisc << QColor("#0077CC") << 255;
    QTest::newRow("help normal") << "icon_btn_help_s_normal" << icon << HelpDisc << QColor("#0086E6") << 255;
    QTest::newRow("help hover") << "icon_btn_help_s_hover" << icon << HelpDisc << QColor("#0095FF") << 255;
    QTest::newRow("help select") << "icon_btn_help_s_select" << icon << HelpDisc << QColor("#0077CC") << 255;
    const QSize handle(10, 6);
    // The three handles share one colour and differ in alpha, which ExpectedAlpha passes through
    // for this shape.
    QTest::newRow("handle normal") << "scrollbar_v_normal" << handle << Handle << QColor("#959595") << 76;
    QTest::newRow("handle hover") << "scrollbar_v_hover" << handle << Handle << QColor("#959595") << 114;
    QTest::newRow("handle pressed") << "scrollbar_v_pressed" << handle << Handle << QColor("#959595") << 140;
}

void tst_Resources::images()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(Shape, shape);
    QFETCH(QColor, colour);
    QFETCH(int, alpha);

    const QString path = QStringLiteral(":/gui/images/%1.png").arg(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    // PNG signature, then the IHDR chunk: bit depth 8, colour type 6 (RGBA).
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    // The signature takes 8 bytes and the chunk length 4, so the chunk type starts at 12 and its
    // data at 16. Width and height fill 8 bytes more, which puts the bit depth at 24 and the
    // colour type at 25.
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(int(png.at(24)), 8);
    QCOMPARE(int(png.at(25)), 6);

    QImage image;
    QVERIFY(image.loadFromData(png, "PNG"));
    QCOMPARE(image.size(), size);
    // This format stores colours not multiplied by alpha, so a handle pixel with alpha 76 can
    // still be compared with #959595 exactly.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // The combo box opens its indicators by a path without the slash after
    // the colon, which the resource system takes as the same file.
    if (shape == Triangle)
        QCOMPARE(QImage(QStringLiteral(":gui/images/%1.png").arg(name)).convertToFormat(QImage::Format_ARGB32), image);

    // Counts pixels that are visible at all, translucent ones included.
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int expected = ExpectedAlpha(shape, alpha, x, y);
            // Built before the checks and kept in a local, because QVERIFY2 takes a plain
            // character pointer that must stay valid while it is used.
            const QByteArray where = QStringLiteral("%1 at %2,%3: alpha %4").arg(name).arg(x).arg(y)
                                         .arg(qAlpha(pixel)).toLatin1();
            // The open rim pixels skip this check but not the next one: smoothing may change their
            // alpha, never their colour.
            if (expected >= 0)
                QVERIFY2(qAlpha(pixel) == expected, where.constData());
            // A fully transparent pixel shows no colour, so its RGB value is free.
            if (qAlpha(pixel) > 0) {
                QVERIFY2((pixel & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF), where.constData());
                ++opaque;
            }
        }
    }
    QVERIFY(opaque > 0);
}

// Qt accepts the joined sheet without complaint and applies it: a vertical
// scroll bar is 10 pixels wide, has no arrow buttons and a handle of at least
// 45 pixels.
void tst_Resources::joinedSheetApplies()
{
    // Static because the handler below is a plain function pointer, and a lambda that captures
    // cannot be turned into one. It therefore outlives the call and is emptied at the start.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type != QtDebugMsg)
                warnings << message;
        });
    qApp->setStyleSheet(ReadResource(kGuiSheet) + ReadResource(kStyleSheet));

    QScrollBar bar(Qt::Vertical);
    // With this range and a page step of 1, a proportional handle would be about 300 * 1 / 10001
    // pixels, less than one. The 45 measured below thus comes from the sheet's minimum height.
    bar.setRange(0, 10000);
    bar.setPageStep(1);
    bar.resize(bar.sizeHint().width(), 300);
    // Polishing applies the sheet to the bar, and has to happen while the handler is still
    // collecting messages.
    bar.ensurePolished();
    // Restored before the first check, since a failing check leaves the function at once and would
    // otherwise leave the collector installed.
    qInstallMessageHandler(previous);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));

    QCOMPARE(bar.sizeHint().width(), 10);
    // Filled by hand because QScrollBar's own initStyleOption is protected. initFrom copies the
    // widget's rectangle, so the bar must have its final size by now.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.pageStep = bar.pageStep();
    option.singleStep = bar.singleStep();
    option.sliderPosition = option.sliderValue = 0;
    QStyle *style = bar.style();
    QCOMPARE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar).height(), 0);
    QCOMPARE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, &bar).height(), 0);
    QCOMPARE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar).height(), 45);
    // The sheet belongs to the application and not to the bar, so it is taken off for whatever
    // runs next.
    qApp->setStyleSheet(QString());
}

// Supplies main with the application object that the style sheet and the scroll bar need. The moc
// file has to be included here because the class is declared in a source file.
QTEST_MAIN(tst_Resources)
#include "tst_resources.moc"
