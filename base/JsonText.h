#pragma once

#include <QByteArray>

// A JSON string of the bytes, which are UTF-8: read back and encoded as
// UTF-8 again, it gives the same bytes.
QByteArray JsonString(const QByteArray &utf8);
