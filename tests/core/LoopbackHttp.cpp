// Raw HTTP over loopback for the page server's tests.
#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quorlane::test {


// Sends the bytes as they are (no client library that would tidy the path) and reads to the end.
Reply Send(int port, const std::string& request, int timeoutMs)
{
    Reply reply;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return reply;
    // The milliseconds are split into seconds and microseconds, so 1500 gives {1, 500000}. The
    // receive timeout ends a read the server never finishes instead of hanging the test.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return reply;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        // With MSG_NOSIGNAL, a peer that has closed gives an error here rather than raising
        // SIGPIPE.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string all;
    char buffer[65536];
    // Reads until the peer closes or the timeout fires. Request sends Connection: close, so the
    // close marks the end of the answer.
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const size_t end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    reply.answered = true;
    // The three characters after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
    reply.status = std::stoi(all.substr(9, 3));
    reply.head = all.substr(0, end);
    reply.body = all.substr(end + 4);
    return reply;
}

Reply Request(int port, const std::string& method, const std::string& target)
{
    return Send(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::string Header(const Reply& reply, const std::string& name)
{
    // The leading CRLF anchors the match at the start of a line, which skips the status line. For
    // the last header no CRLF follows, and npos minus from makes substr run to the end.
    const std::string key = "\r\n" + name + ": ";
    const size_t at = reply.head.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    return reply.head.substr(from, reply.head.find("\r\n", from) - from);
}


}  // namespace quorlane::test
