/*
 * Turns text into local 8-bit bytes and queues it on one writer, made with its thread at the first
 * call, which puts it on standard error without closing the descriptor.
 */
#include "pos/Diagnostic.h"

#include "pos/LineWriter.h"

#include <unistd.h>

namespace {

LineWriter &StandardError()
{
    // Never destroyed: other threads, and exit handlers, may still write.
    static LineWriter *writer = new LineWriter(STDERR_FILENO, false, QStringLiteral("standard error"),
                                               {{}, [](qint64 Lost) {
                                                    return "tilvara: " + QByteArray::number(Lost)
                                                           + " lines lost: standard error did not take them in time\n";
                                                }});
    return *writer;
}

} // namespace

void WriteDiagnostic(const QString &strLine)
{
    WriteStandardError(QStringLiteral("tilvara: ") + strLine + QLatin1Char('\n'));
}

void WriteStandardError(const QString &strText)
{
    // LineWriter counts even an empty text as one line when it is dropped, so none is queued.
    if (!strText.isEmpty())
        StandardError().Write(strText.toLocal8Bit());
}

bool WaitForDiagnostics(QDeadlineTimer deadline)
{
    return StandardError().WaitWritten(deadline);
}
