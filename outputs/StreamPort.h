#pragma once

#include <QtGlobal>

// The TCP port of the transaction stream unless --port names another.
constexpr quint16 StreamPort = 8081;
