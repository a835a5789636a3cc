/*
 * closedPort() has the system hand out a port and gives it back. SilentServer accepts loopback
 * connections, keeps each socket, never writes to it, and aborts and deletes all of them on
 * release() or destruction.
 */
#include "LoopbackPorts.h"

#include <QTcpSocket>

quint16 closedPort(const QHostAddress& address)
{
    QTcpServer probe;
    if (!probe.listen(address, 0))
        return 0;
    // The port is freed when probe is destroyed, so another process may take it later.
    return probe.serverPort();   // released as probe goes
}

SilentServer::~SilentServer()
{
    release();
}

bool SilentServer::listen()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

bool SilentServer::connected()
{
    while (QTcpSocket* next = server.nextPendingConnection())
        sockets << next;
    return !sockets.isEmpty();
}

void SilentServer::release()
{
    // Pending connections are taken first so they are closed too.
    connected();
    for (QTcpSocket* socket : std::as_const(sockets))
        socket->abort();
    qDeleteAll(sockets);
    sockets.clear();
}
