#pragma once

#include <QHostAddress>
#include <QStringList>

// The till's own web pages and feeds (--web): where they listen, and which
// other pages' origins may open the feeds besides the till's own.
struct WebSettings {
    bool blOn = false;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    // 0 picks a free port, which the till says on standard error.
    quint16 Port = 0;
    // Each as a browser sends it: scheme://host[:port].
    QStringList origins;
};
