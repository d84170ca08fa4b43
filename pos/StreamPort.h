#pragma once

#include <QtGlobal>

// The TCP port of the transaction stream: fixed, with no setting or fallback.
constexpr quint16 StreamPort = 8081;
