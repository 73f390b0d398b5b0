/*
 * Serves fixed pages from a single background thread that polls two loopback listeners and the
 * read end of a wake pipe. The constructor either gets both listeners and the pipe or leaves the
 * port at 0 with no thread running. Connections are answered one after another, and each parsed
 * target is recorded under the mutex, the only state that changes while both threads run. The
 * destructor wakes and joins the thread before it closes any descriptor.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace quorvel::shell::testing {
namespace {

// Answers a listening descriptor that the caller must close, or -1 with nothing left open.
int listening_socket(int family, std::uint16_t port) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int bound = -1;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads the address as IPv4, so it is meant for the first listener only; 0 means the port could
// not be read.
std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace

LoopbackServer::LoopbackServer(std::map<std::string, std::string> pages, std::uint16_t port)
    : pages_(std::move(pages)) {
    // A port the system picks on 127.0.0.1 may be taken on [::1]: a few tries.
    for (int attempt = 0; attempt < (port == 0 ? 20 : 1) && !listening(); ++attempt) listen_on(port);
    // A failed pipe counts like a failed port: without it the thread could not be woken to end.
    if (!listening() || pipe2(wake_, O_CLOEXEC) != 0) {
        for (int fd : listeners_) close(fd);
        listeners_.clear();
        port_ = 0;
        return;
    }
    // Started last, because the thread reads the listeners, the pipe and the pages without a lock.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    // The byte makes the wake pipe readable, which ends the endless poll in serve(); without it
    // the join would hang.
    if (thread_.joinable()) {
        (void)!write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int fd : listeners_) close(fd);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

bool LoopbackServer::listen_on(std::uint16_t port) {
    int v4 = listening_socket(AF_INET, port);
    if (v4 < 0) return false;
    // Asks for the number the first socket really got, so that port 0 still ends in one port for
    // both families.
    int v6 = listening_socket(AF_INET6, port_of(v4));
    if (v6 < 0) {
        close(v4);
        return false;
    }
    listeners_ = {v4, v6};
    port_ = port_of(v4);
    return true;
}

// Copies under the lock, since the serving thread may be appending at the same time.
std::vector<std::string> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::serve() {
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listeners, so that a shutdown does not first serve waiting
        // connections.
        if (fds[0].revents != 0) return;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            int client = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            answer(client);
            close(client);
        }
    }
}

// One request per connection, read for at most two seconds (an engine may
// open a connection ahead and send nothing on it).
void LoopbackServer::answer(int client) {
    std::string head;
    char buffer[2048];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd fd{client, POLLIN, 0};
        // The limit applies to each wait for more data. A silent connection is dropped here
        // without being recorded, and the next one gets its turn.
        if (poll(&fd, 1, 2000) <= 0) return;
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /path HTTP/1.1"
    std::string_view line(head);
    line = line.substr(0, line.find("\r\n"));
    // The target lies between the first and the last space: in "GET /page.html?x=1 HTTP/1.1" these
    // are at 3 and 18, which leaves 14 characters. A line with fewer than two spaces is dropped.
    std::size_t first = line.find(' '), last = line.rfind(' ');
    if (first == std::string_view::npos || last <= first) return;
    std::string target(line.substr(first + 1, last - first - 1));
    {
        // Recorded before the answer is sent, so a client that has its page finds its request in
        // the list. Targets that end in a 404 are recorded too.
        std::lock_guard lock(mutex_);
        requests_.push_back(target);
    }
    // The query is cut off for the lookup only; the recorded target keeps it.
    auto page = pages_.find(target.substr(0, target.find('?')));
    std::string body = page != pages_.end() ? page->second : "not here";
    std::string answer = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        page != pages_.end() ? "200 OK" : "404 Not Found", body.size(), body);
    for (std::size_t sent = 0; sent < answer.size();) {
        // send() may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a client
        // that has gone away into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace quorvel::shell::testing
