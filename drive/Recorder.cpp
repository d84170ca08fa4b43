#include "drive/Recorder.h"

#include "base/Diagnostic.h"
#include "base/ErrnoText.h"
#include "base/LineWriter.h"
#include "base/PrivateFile.h"
#include "drive/TillHandle.h"
#include "base/ExitStatus.h"
#include "drive/TillScript.h"
#include "pos/Catalogue.h"
#include "pos/SaleRules.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a recorder that is dropped without an end may still write.
constexpr int DrainMs = 1500;

} // namespace

Recorder::Recorder(const QString &strPath, bool blAppend)
    : strPath(strPath)
    , blAppend(blAppend)
{
}

Recorder::~Recorder()
{
    Finish(QDeadlineTimer(DrainMs));
}

std::optional<Failure> Recorder::Open()
{
    // Not emptied yet: a till that never gets to its first action (one with
    // no display, say) leaves the file as it was.
    const PrivateFile file = PrivateFile::Open(strPath, PrivateFile::Mode::Append);
    if (file.blNoReader)
        return Fail(BadCommandLine, QStringLiteral("--record: '%1' is a FIFO that no one reads").arg(strPath));
    if (!file.strProblem.isEmpty())
        return Fail(BadCommandLine, QStringLiteral("--record: ") + file.strProblem);
    // An earlier recording is not lost without a word.
    struct stat status;
    if (!blAppend && ::fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        WriteDiagnostic(QStringLiteral("--record: '%1' holds %2 bytes, which the first action replaces "
                                       "(--record-append adds to them instead)")
                            .arg(strPath)
                            .arg(status.st_size));
    LineWriter::Sayings sayings;
    sayings.notice = [](const QString &strNotice) { WriteDiagnostic(strNotice); };
    // A script has no line that says lines are missing; the till says so at
    // its end instead, and exits with an error.
    fd = file.fd;
    writer = std::make_unique<LineWriter>(file.fd, true, QStringLiteral("--record ") + strPath, sayings);
    return std::nullopt;
}

void Recorder::Watch(TillHandle &handle)
{
    connect(&handle, &TillHandle::KeyTaken, this, [this](const QString &strKey) {
        // A digit or the double zero types; the backspace is a key alone.
        Write(strKey == QLatin1String(BackspaceKey) ? ActionLine(Action::Key, strKey) : ActionLine(Action::Type, strKey));
    });
    connect(&handle, &TillHandle::ClearPressed, this, [this] { Write(ActionLine(Action::Clear)); });
    // A press the till refused is replayed as one that expects the refusal.
    const auto outcome = [](bool blTaken, const QString &strAction) {
        return blTaken ? strAction : MarkedRefused(strAction);
    };
    connect(&handle, &TillHandle::ItemPressed, this, [this, outcome](const QString &strItem, bool blTaken) {
        Write(outcome(blTaken, ActionLine(Action::Item, strItem)));
    });
    connect(&handle, &TillHandle::RowDeleted, this,
            [this](int Row) { Write(ActionLine(Action::Delete, QString::number(Row + 1))); });
    connect(&handle, &TillHandle::CancelPressed, this,
            [this, outcome](bool blTaken) { Write(outcome(blTaken, ActionLine(Action::Cancel))); });
    connect(&handle, &TillHandle::CashPressed, this,
            [this, outcome](bool blTaken) { Write(outcome(blTaken, ActionLine(Action::Cash))); });
    handle.ReportActions();
}

qint64 Recorder::Finish(QDeadlineTimer deadline)
{
    if (!writer)
        return 0;
    writer->Finish(deadline);
    return writer->LinesLost();
}

const QString &Recorder::Path() const
{
    return strPath;
}

void Recorder::Write(const QString &strAction)
{
    if (!writer)
        return;
    QByteArray text;
    if (!sinceLast.isValid()) {
        // The recording starts with the first action, with no wait before
        // it: only now is what the file held before given up, unless it is
        // kept. Nothing is queued for the writer's thread yet.
        if (!blAppend && ::ftruncate(fd, 0) != 0)
            WriteDiagnostic(QStringLiteral("--record: cannot empty '%1': %2").arg(strPath, ErrnoText(errno)));
        text = "# A till script recorded by tilvara --record; replay it with tilvara --script FILE\n";
        // Its items are the menu file's: a replay on another menu is refused.
        if (!CatalogueSource().isEmpty())
            text += MenuMarkLine().toUtf8() + '\n';
        sinceLast.start();
    } else if (const qint64 ms = sinceLast.restart(); ms > 0) {
        text += ActionLine(Action::Wait, QStringLiteral("%1ms").arg(ms)).toUtf8() + '\n';
    }
    text += strAction.toUtf8() + '\n';
    // The wait and its action together, or neither: a replay must not run an
    // action without its pause.
    writer->Write(text);
}
