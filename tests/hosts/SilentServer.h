// A TCP server on the loopback interface that never answers: it listens and never accepts. The
// kernel still completes a client's handshake from the listening socket's backlog, so a client
// connects, sends its first bytes and then waits for a reply that never comes. Closing the server
// resets the connections still waiting in the backlog, which ends the clients' waits at once.
//
// No thread of its own: whoever owns it asks whether a connection is waiting.
#pragma once

#include <string>

class SilentServer
{
public:
    SilentServer() = default;
    ~SilentServer();

    // Listens on 127.0.0.1:port. False, with the reason in error, when the port cannot be had
    // (another program listens on it).
    bool listen (int port, std::string& error);

    // Whether a connection has been made and waits in the backlog.
    bool hasWaitingConnection() const;

    // Stops listening; connections waiting in the backlog are reset.
    void close();

private:
    int socketFd = -1;

    SilentServer (const SilentServer&) = delete;
    SilentServer& operator= (const SilentServer&) = delete;
};
