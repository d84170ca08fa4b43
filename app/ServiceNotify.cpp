#include "app/ServiceNotify.h"

#include "base/Diagnostic.h"
#include "base/ErrnoText.h"

#include <systemd/sd-daemon.h>

namespace {

// Each field ends with a line feed, the last one too, so that a reader that
// runs the datagrams together (nc, a log) still sees one field a line.
void Notify(const QString &strState, const char *what)
{
    // An empty one names no manager, as for sd_notify's own callers.
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return;
    const int sent = sd_notify(0, (strState + QLatin1Char('\n')).toUtf8().constData());
    if (sent < 0)
        WriteDiagnostic(QStringLiteral("cannot tell the service manager (NOTIFY_SOCKET) that the till %1: %2")
                            .arg(QLatin1String(what), ErrnoText(-sent)));
}

} // namespace

void NotifyReady(const std::function<QString()> &status)
{
    // The status is made only for a manager that will hear it.
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return;
    // A status is one line; the protocol separates its fields with line feeds.
    QString line = status();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Notify(QStringLiteral("READY=1\nSTATUS=") + line, "is ready");
}

void NotifyStopping()
{
    Notify(QStringLiteral("STOPPING=1"), "is ending");
}
