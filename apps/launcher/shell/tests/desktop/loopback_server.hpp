#pragma once
// A web server of the test on one port of both loopback families (127.0.0.1
// and [::1]): it answers GET requests for its pages (404 for any other path)
// and records every request, so that a test can tell what reached it and
// what never did.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::shell::testing {

class LoopbackServer {
public:
    // `pages`: path to HTML document. Port 0 takes a port that is free on
    // both families.
    explicit LoopbackServer(std::map<std::string, std::string> pages, std::uint16_t port = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // False when the port could not be had on both families.
    bool listening() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

    // The request targets, in order ("/page.html?x=1").
    std::vector<std::string> requests() const;

private:
    bool listen_on(std::uint16_t port);
    void serve();
    void answer(int client);

    std::map<std::string, std::string> pages_;
    std::uint16_t port_ = 0;
    std::vector<int> listeners_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace quorvel::shell::testing
