#pragma once

class QObject;

// How many clients the stream server at or below root holds; -1 when there
// is no server there.
int StreamClients(const QObject &root);
