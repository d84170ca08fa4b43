#pragma once

#include <QString>
#include <QVector>

class ScriptRunner;

// The tills that one control channel drives, each through its runner: a till
// alone, or the lanes of a store. A store's lines name their lane, as
// "lane K ACTION" with K from 1; a till alone takes a line as its action, and
// "lane 1 ACTION" as well, since a till alone is lane 1.
class ControlLanes
{
public:
    // A till alone.
    explicit ControlLanes(ScriptRunner &till);
    // A store's lanes, lane 1 first.
    explicit ControlLanes(QVector<ScriptRunner *> lanes);

    // The runner that does the line, with "lane K" taken off it; nullptr
    // when it goes to none, with the reason in strError, or with strError
    // empty for a line that holds no action (blank, a comment, or a lane's
    // number and a comment), which is done as soon as it is read.
    ScriptRunner *Route(QString &strLine, QString &strError) const;
    // The line's action, with "lane K" taken off it if it names a lane.
    static QString WithoutLane(const QString &strLine);
    // Where a line that is not text is answered in its turn, and recorded:
    // the runner of a till alone; nullptr on a store, where such a line
    // names no lane.
    ScriptRunner *Unrouted() const;
    // The owner has gone: its lines go, on every lane.
    void Withdraw(const void *owner) const;

private:
    // How a line names its lane, for a reason.
    QString LineForm() const;
    // The lane that strNumber names, from 1; 0, with the reason in
    // strError, when it names none.
    int LaneNumber(const QString &strNumber, QString &strError) const;

    QVector<ScriptRunner *> runners;
    bool store;
};
