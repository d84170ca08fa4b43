/*
 * Tries root itself first, because findChild searches only the objects below it.
 */
#include "tests/shared/ServerSide.h"

#include "pos/TCPOutput.h"

int StreamClients(const QObject &root)
{
    const auto *server = qobject_cast<const TCPOutput *>(&root);
    if (!server)
        server = root.findChild<TCPOutput *>();
    return server ? server->ClientCount() : -1;
}
