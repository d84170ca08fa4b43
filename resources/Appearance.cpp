#include "resources/Appearance.h"

#include <QApplication>
#include <QFile>
#include <QFont>

namespace {

// A sheet that cannot be read contributes nothing; the text stops at a NUL
// byte, as a C string would.
QString ReadSheet(QFile &file)
{
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

} // namespace

void InstallAppearance(QApplication &app)
{
    QFile guiSheet(QStringLiteral(":/gui/style.qss"));
    QFile styleSheet(QStringLiteral(":/style/style.qss"));
    QFont font = QApplication::font();
    // The second sheet comes last, so its rules win over equal ones of the first.
    const QString sheet = ReadSheet(guiSheet) + ReadSheet(styleSheet);
    app.setStyleSheet(sheet);
    guiSheet.close();
    styleSheet.close();
    font.setFamily(QStringLiteral("Verdana"));
    QApplication::setFont(font);
}
