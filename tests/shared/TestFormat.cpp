#include "tests/shared/TestFormat.h"

#include "outputs/StreamFormat.h"

StreamSettings WithTestFormat(StreamSettings settings)
{
    static const std::shared_ptr<const StreamFormat> format = [] {
        const QString path = qEnvironmentVariable("TILVARA_TEST_FORMAT");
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
