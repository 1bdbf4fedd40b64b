/*
 * Opens, checks and closes the one listening socket behind SilentServer. listen closes any earlier
 * socket first, so one server can listen again, and close leaves socketFd at -1, which
 * hasWaitingConnection and the destructor take as not listening.
 */
#include "hosts/SilentServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SilentServer::~SilentServer()
{
    close();
}

bool SilentServer::listen (int port, std::string& error)
{
    close();

    socketFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (socketFd < 0)
    {
        error = std::string ("socket: ") + std::strerror (errno);
        return false;
    }

    // A connection of an earlier run that the kernel still keeps does not take the port; a
    // program listening on it does.
    const int reuse = 1;
    ::setsockopt (socketFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof (reuse));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    // A backlog of 8 holds the connections whose handshakes the kernel completes and that are
    // never accepted.
    if (::bind (socketFd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (socketFd, 8) != 0)
    {
        error = "cannot listen on 127.0.0.1:" + std::to_string (port) + " (" + std::strerror (errno) + ")";
        close();
        return false;
    }

    return true;
}

bool SilentServer::hasWaitingConnection() const
{
    if (socketFd < 0)
        return false;

    pollfd entry { socketFd, POLLIN, 0 };
    // A timeout of 0 makes poll return at once, so the owner can ask from its own loop without
    // blocking.
    return ::poll (&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

void SilentServer::close()
{
    if (socketFd >= 0)
        ::close (socketFd);

    socketFd = -1;
}
