#pragma once

#include <QString>

#include <functional>

// What a service manager that started the till with its readiness protocol
// (NOTIFY_SOCKET set, as systemd's Type=notify does) is told: that the till
// is ready, with one line saying what it serves, and that it has begun its
// orderly end. Without NOTIFY_SOCKET both do nothing; a message that cannot
// be sent is one line on standard error. The status is made only when there
// is a manager to tell.
void NotifyReady(const std::function<QString()> &status);
void NotifyStopping();
