#pragma once

#include <QByteArray>
#include <QSet>
#include <QtGlobal>

// Figures of a running process, read from /proc. Each returns -1 (or an
// empty text) when the process or its file is gone.

// User plus system CPU ticks of the whole process.
qint64 CpuTicks(qint64 pid);

// Context switches of all its threads: each one is a wake-up.
qint64 WakeUps(qint64 pid);

// Resident memory in KiB.
qint64 RssKiB(qint64 pid);
// The most resident memory it has held so far, in KiB.
qint64 PeakRssKiB(qint64 pid);

// Open file descriptors.
int Descriptors(qint64 pid);

// The "Max open files" row of its limits: soft limit, hard limit, unit.
QByteArray OpenFilesLimit(qint64 pid);

// Connections waiting to be accepted on the TCP port that listens on this
// network namespace's port, IPv4 and IPv6 together; -1 when none listens.
int AcceptBacklog(quint16 port);

// The TCP ports that the process listens on, in this network namespace.
QSet<quint16> ListeningPorts(qint64 pid);

// Whether the help window's web engine is mapped into the process.
bool WebEngineLoaded(qint64 pid);

// Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB,
// so a process's memory says nothing about what it holds; only the normal
// build compares it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool MemoryComparable = false;
#else
inline constexpr bool MemoryComparable = true;
#endif
