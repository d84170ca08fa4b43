#include "pos/Diagnostic.h"

#include <cstdio>

void WriteDiagnostic(const QString &strLine)
{
    const QByteArray line = (QStringLiteral("tilvara: ") + strLine + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
