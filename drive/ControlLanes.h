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
    // empty for a store's line that holds no action (blank, or a comment),
    // which is done as soon as it is read.
    ScriptRunner *Route(QString &strLine, QString &strError) const;
    // Where a line that is not text is answered in its turn, and recorded:
    // the runner of a till alone; nullptr on a store, where such a line
    // names no lane.
    ScriptRunner *Unrouted() const;
    // The owner has gone: its lines go, on every lane.
    void Withdraw(const void *owner) const;

private:
    QVector<ScriptRunner *> runners;
    bool store;
};
