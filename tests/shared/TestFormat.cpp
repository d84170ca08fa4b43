/*
 * Both overloads apply the format file named by TILVARA_TEST_FORMAT unless the caller chose a
 * format: one loads it into the settings, the other passes its path on the command line.
 */
#include "tests/shared/TestFormat.h"

#include "outputs/StreamFormat.h"

#include <algorithm>

namespace {

QString TestFormatPath()
{
    return qEnvironmentVariable("TILVARA_TEST_FORMAT");
}

} // namespace

StreamSettings WithTestFormat(StreamSettings settings)
{
    // Read once, at the first call, and shared by all later settings; changing the variable
    // afterwards has no effect here, while the argument overload looks it up each time.
    static const std::shared_ptr<const StreamFormat> format = [] {
        const QString path = TestFormatPath();
        if (path.isEmpty())
            return std::shared_ptr<const StreamFormat>();
        QString strError;
        std::shared_ptr<const StreamFormat> read = StreamFormat::Read(path, strError);
        if (!read)
            qFatal("TILVARA_TEST_FORMAT: %s", qPrintable(strError));
        return read;
    }();
    if (format && !settings.format)
        settings.format = format;
    return settings;
}

QStringList WithTestFormat(const QStringList &arguments)
{
    const QString path = TestFormatPath();
    // A --send or --wait-ready client writes no stream, and takes no --format.
    const QStringList left = {QStringLiteral("--format"), QStringLiteral("--send"), QStringLiteral("--wait-ready")};
    // Matches whole arguments only, so "--format=FILE" would not count as a format given.
    if (path.isEmpty() || std::any_of(left.cbegin(), left.cend(), [&](const QString &option) { return arguments.contains(option); }))
        return arguments;
    return arguments + QStringList{QStringLiteral("--format"), path};
}
