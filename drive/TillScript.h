#pragma once

#include <QString>
#include <QVector>

// The language that drives the till, one action per line, as an operator
// would act:
//
//   type 25        keypad digits ("00" is the double-zero key)
//   key <-         one keypad key: 0-9, 00 or <-
//   clear          the Clear button
//   item Coffee    an item by its name (its category is chosen first)
//   delete 2       selects ticket row 2 (counted from 1), then Delete
//   cancel         the Cancel button
//   cash           Cash: pays what is typed, or exactly the total
//   cash 1000      clears the keypad if it shows a number, types 1000, Cash
//   wait 500ms     a pause (also 2s, 1.5s)
//   faults off     no more faults on the stream (--faults); faults on: again
//
// '#' starts a comment; blank lines are ignored. In a script, a line that
// begins with the word "refused" expects the till to refuse its action.

// One request to the till (TillHandle), or a pause.
struct TillStep
{
    // Line: a script's action line, turned into steps against what the till
    // holds when its turn comes.
    enum Kind { Key, Clear, Item, Delete, Cancel, Cash, Wait, Faults, Line };
    Kind kind;
    QString strText; // Key: the key; Item: the item's name; Line: the action
    int Value = 0;   // Delete: the row from 0; Wait: milliseconds; Faults: 1 on, 0 off; Line: its number
    bool blExpectRefusal = false; // Line: it says the till refuses it
};

// What the till will hold when the steps so far have been done: enough to
// refuse an action the till would not take as written (a number past the
// keypad's limit, a row that is not on the ticket).
struct TillSketch
{
    qulonglong Count = 0;
    bool blOpen = false;
    QVector<qulonglong> lineTotals;

    qulonglong Total() const;
};


// A line without its comment, its words one space apart; empty for a line
// with no action.
QString ActionText(const QString &strLine);

// Turns one line into steps and updates the sketch. Returns an empty text, or
// the reason the line cannot be done (the sketch and steps are then as they
// were); blRefused, if given, tells a refusal of the till (no sale open, a
// short cash, ...) from a line that cannot be read.
QString CompileAction(const QString &strLine, TillSketch &sketch, QVector<TillStep> &steps,
                      bool *blRefused = nullptr);

// Takes a leading "refused" off a script line; whether it had one.
bool TakeRefusalMark(QString &strLine);
// What a script line's outcome says against what the line expected: empty
// when they agree, else the "refused: ..." text that stops the script.
QString LineOutcome(bool blExpected, bool blRefused, const QString &strReason);

// A line as it came, in bytes, as text: empty, or the reason it is no
// text (a NUL byte anywhere in it; bytes that are not UTF-8). Every valid
// UTF-8 sequence is text, U+FFFD included.
QString DecodeActionLine(const QByteArray &line, QString &strText);

// The largest script the till reads: a day's recording is a few MiB.
constexpr qint64 MaxScriptBytes = 16 * 1024 * 1024;

// Reads and checks a whole script, or refuses it whole: one larger than
// MaxScriptBytes is not read. On failure strError is one line,
// "FILE:LINE: reason", or names the file that cannot be read; blRefused, if
// given, says that the line is one the till would refuse, or one that
// expects a refusal the till would not give. The steps are Line steps.
bool LoadScript(const QString &strPath, QVector<TillStep> &steps, QString &strError, bool *blRefused = nullptr);

// The category whose page shows the item; empty for an unknown item.
QString CategoryOf(const QString &strItem);

// The action language, for the end of --help.
QString ActionHelpText();
