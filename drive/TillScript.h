#pragma once

#include "base/Failure.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The language that drives the till, one action per line, as an operator
// would act: a word and what follows it, as in "item Coffee" or "cash 1000".
// The actions, their forms and their help are one table, in TillScript.cpp;
// ActionHelpText() shows it. '#' starts a comment; blank lines are ignored.
// In a script, a line that begins with the word "refused" expects the till
// to refuse its action.

// The actions of the language.
enum class Action { Type, Key, Clear, Item, Delete, Cancel, Cash, Wait, Faults };

// An action's line, its word and what follows it: ActionLine(Action::Item,
// "Coffee") is "item Coffee".
QString ActionLine(Action action, const QString &strRest = {});
// A line that expects the till to refuse it.
QString MarkedRefused(const QString &strLine);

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

// A script's action lines, checked, held at little more than their own
// size: a day's script may have millions.
class ScriptLines
{
public:
    void Append(const QString &strText, int Number, bool blExpectRefusal);
    int size() const { return numbers.size(); }
    bool isEmpty() const { return numbers.isEmpty(); }
    void clear();
    // Lines pos on, len of them, or all to the end.
    ScriptLines mid(int pos, int len = -1) const;
    // Gives back what the appends held in reserve.
    void squeeze();
    // Line i (from 0) as a Line step.
    TillStep At(int i) const;

private:
    QByteArray text;          // every line's UTF-8, one after another
    QVector<quint32> ends;    // where each line's text ends in it
    QVector<quint32> numbers; // its line number; the top bit: it expects a refusal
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


// The comment that names the menu a script was made with, as a recording on
// a menu file begins: "# made with the menu ID (FILE)", ID CatalogueId() and
// FILE the menu file's name.
// A script that has it is refused, at that line, by a till on another menu.
QString MenuMarkLine();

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
// MaxScriptBytes is not read. The failure's line is "FILE:LINE: reason", or
// names the file that cannot be read; its status is RefusedStatus for a line
// the till would refuse, or one that expects a refusal the till would not
// give, and BadCommandLine otherwise.
std::optional<Failure> LoadScript(const QString &strPath, ScriptLines &lines);

// The category whose page shows the item; empty for an unknown item.
QString CategoryOf(const QString &strItem);

// The action language, for the end of --help.
QString ActionHelpText();
