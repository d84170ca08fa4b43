#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

#include <array>
#include <memory>

// The stream's texts as a template file writes them, in place of the
// built-in ones (StreamText). One template for each text, a line each:
//
//   start  = Sale {sale} on lane {lane} at {time %H:%M:%S}\n
//   item   = {name:<20}{qty:>4} x{price:>6}{amount:>8}\n
//   delete = VOID {name} {amount}\n
//   cancel = === CANCEL ===\n
//   totals = TOTAL {total}\nPAID {paid}\nCHANGE {change}\n
//
// "NAME += more" adds to a template given above. Blanks around a template
// are not part of it (write \x20). Escapes: \t \n \r \xHH (00 to 7F) \\ \{ \}.
// A field is {FIELD}, {FIELD:[FILL]ALIGN WIDTH} (ALIGN < left, > right, ^
// centre; WIDTH 1 to 999; a longer value is not cut), or {FIELD:json}, the
// value as inside a JSON string. {time PATTERN} is the local time in a
// strftime-like PATTERN (%Y %m %d %H %M %S %L %y %j %F %T %s %z %%; default
// %Y-%m-%dT%H:%M:%S). '#' at the start of a line makes it a comment.
class StreamFormat
{
public:
    enum Text { Start, Item, Delete, Cancel, Totals };
    static constexpr int TextCount = 5;

    // The values a text may show; each text uses only its own (FieldsOf).
    struct Values {
        QString strName;
        qulonglong Qty = 0;
        int Price = 0;
        qulonglong Amount = 0;
        qulonglong Total = 0;
        qulonglong Paid = 0;
        qulonglong Change = 0;
        int Row = 0; // from 1
        int Lane = 1;
        qulonglong Sale = 0; // from 1, this lane's
    };

    // The largest template file the till reads.
    static constexpr qint64 MaxFileBytes = 64 * 1024;

    // Reads and checks a whole template file; nullptr on failure, with
    // strError one line: "FILE:LINE: reason", or why the file cannot be read.
    static std::shared_ptr<const StreamFormat> Read(const QString &strPath, QString &strError);
    // The same from the file's text, which strPath only names.
    static std::shared_ptr<const StreamFormat> Parse(const QString &strPath, const QByteArray &text, QString &strError);

    // Whether the text shows the time, so that the clock is read only then.
    bool ShowsTime(Text text) const;
    QString Render(Text text, const Values &values, const QDateTime &now = {}) const;

private:
    enum Field { Literal, Name, Qty, Price, Amount, Total, Paid, Change, Row, Lane, Sale, Time };

    struct Piece {
        Field field = Literal;
        QString strText; // Literal: the text; Time: the pattern
        int Width = 0;
        QChar fill = QLatin1Char(' ');
        char align = '<';
        bool blJson = false;
    };

    friend class FormatReader;
    std::array<QVector<Piece>, TextCount> templates;
    std::array<bool, TextCount> time{};
};
