#pragma once

#include <QHostAddress>
#include <QList>
#include <QTcpServer>

class QTcpSocket;

// A port on address that nothing listens on: one the system just handed
// out and took back. 0 when none could be had.
quint16 closedPort(const QHostAddress& address = QHostAddress::LocalHost);

// A server on 127.0.0.1 that takes connections and says nothing: a client
// (an SSH client waiting for the server's greeting) waits on it until the
// test lets go, which closes every connection it holds.
class SilentServer
{
public:
    SilentServer() = default;
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool listen();
    quint16 port() const { return server.serverPort(); }
    // Takes the connections waiting; whether it holds any.
    bool connected();
    // Closes every connection it holds.
    void release();

private:
    QTcpServer server;
    QList<QTcpSocket*> sockets;
};
