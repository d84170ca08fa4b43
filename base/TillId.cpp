#include "base/TillId.h"

#include <QUuid>

QByteArray TillId()
{
    // Random (version 4), from the system's generator: two runs never share it.
    static const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return id;
}
