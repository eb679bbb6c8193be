/*
 * Checks update lookups end to end by pointing check_for_updates at a small HTTP server on
 * loopback, then checks the version comparison and the choice of update address without any
 * network. Each network case builds its own server, passes the server's url() to the check and
 * compares the answer or the start of the error text. The server works on its own thread and
 * stores the request before it replies, so a test can read the request line once the check has
 * returned an answer.
 */
#include "engine/update/update_check.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/commands_update.hpp"

namespace dupliscope {
namespace {

using namespace std::chrono_literals;

// A one-connection HTTP server on 127.0.0.1 for the test's own requests. It reads one request
// head, then sends `reply` and closes, or, with `hold_open`, sends it and keeps the connection
// open without another byte until the client gives up. It stops by itself after a few seconds.
class LoopbackServer {
    using Clock = std::chrono::steady_clock;

public:
    // The address leaves the port at 0, so the system picks a free one and getsockname reads it
    // back for url(). The socket is already listening when the thread starts, so a client may
    // connect as soon as the constructor returns; the connection waits in the backlog until
    // serve() accepts it.
    LoopbackServer(std::string reply, bool hold_open) : reply_(std::move(reply)), hold_open_(hold_open) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot start the loopback server");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the polling loops within about one 20 ms slice, the join
    // waits for serve() to return, and only then is the listener closed, because the thread may
    // still be polling it.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Before a request has arrived this is an empty string. Without a line break, find gives npos
    // and substr returns the whole text.
    std::string request_line() {
        std::lock_guard lock(mutex_);
        return request_.substr(0, request_.find("\r\n"));
    }

private:
    // Waits for `fd` to become readable, in short slices so that a stop or the deadline ends it.
    bool readable(int fd, Clock::time_point deadline) {
        // A hang-up or socket error also makes poll return a positive number, so true means that
        // the next accept or recv will not wait, not that data is there. An interrupted poll just
        // goes round again.
        while (!stop_ && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    // One 5 s deadline covers accepting, reading the head and holding open, so a client that never
    // connects or never closes cannot keep the thread alive.
    void serve() {
        const auto deadline = Clock::now() + 5s;
        if (!readable(listener_, deadline)) return;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::string request;
        char buffer[1024];
        // The search runs over everything received so far, because the blank line that ends the
        // head can be split between two reads.
        while (request.find("\r\n\r\n") == std::string::npos && readable(client, deadline)) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        {
            // Stored before the reply is sent, so a client that has its answer finds the complete
            // request here.
            std::lock_guard lock(mutex_);
            request_ = request;
        }
        // An empty reply sends nothing at all, which is the "never answers" case. MSG_NOSIGNAL
        // turns a write to a closed connection into an error return; otherwise SIGPIPE could end
        // the whole test program.
        if (!reply_.empty()) (void)send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        // Holding open: wait until the client closes (recv answers 0) or the deadline passes.
        while (hold_open_ && readable(client, deadline))
            if (recv(client, buffer, sizeof buffer, 0) <= 0) break;
        close(client);
    }

    std::string reply_;
    bool hold_open_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    // Guards request_, which the server thread writes and the test's thread reads.
    std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// The length is counted from the body, so "gone" is announced as 4 bytes and the client knows
// where the answer ends.
std::string http(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(UpdateCheck, DescriptorsAnswerTheVersionFoundOrTheFallbacks) {
    struct Case {
        std::string body;
        bool available;
        std::string latest;
        std::string download;  // empty: the default download page of the host
    };
    // A version that is missing, is not a string or sits outside a top-level object falls back to
    // the running 5.0.0 with no update: the number 6 and the array holding 9.0.0 both do. "v5.1"
    // counts as newer than 5.0.0 and is reported with its "v" kept.
    const Case cases[] = {
        {R"({"version":"5.0.1","download_url":"anything at all"})", true, "5.0.1", "anything at all"},
        {R"({"version":"5.0.0","download_url":"https://example.invalid/d"})", false, "5.0.0",
         "https://example.invalid/d"},
        {R"({"version":"v5.1","extra":[1,2]})", true, "v5.1", ""},
        {R"({"version":6,"download_url":null})", false, "5.0.0", ""},
        {R"({})", false, "5.0.0", ""},
        {R"([{"version":"9.0.0"}])", false, "5.0.0", ""},
        {R"("9.0.0")", false, "5.0.0", ""},
    };
    for (const auto& c : cases) {
        // The server accepts a single connection, so every case needs a new one.
        LoopbackServer server(http("200 OK", c.body), false);
        auto info = check_for_updates(server.url(), 5s);
        // The message after << is evaluated only when the assertion fails, so error() is not
        // called on a result that holds a value.
        ASSERT_TRUE(info.has_value()) << c.body << ": " << info.error();
        EXPECT_EQ(info->update_available, c.available) << c.body;
        EXPECT_EQ(info->latest_version, c.latest) << c.body;
        EXPECT_EQ(info->download_url, c.download.empty() ? server.url() + "/download" : c.download) << c.body;
        EXPECT_EQ(info->current_version, "5.0.0");
        EXPECT_EQ(info->platform, "linux");
        EXPECT_EQ(server.request_line(), "GET /online/update/version-linux.json HTTP/1.1");
    }
}

TEST(UpdateCheck, FailuresAnswerTheirPrefixes) {
    struct Case {
        const char* what;
        std::string reply;
        bool hold_open;
        std::string expected_start;
    };
    // A valid, newer version, so the 500 and 599 cases show that the status decides before the
    // body is considered.
    const std::string descriptor = R"({"version":"9.9.9"})";
    const Case cases[] = {
        {"not JSON", http("200 OK", "<html>update</html>"), false,
         "Failed to parse version info: error decoding response body: "},
        {"404", http("404 Not Found", "gone"), false, "Server returned error: 404 Not Found"},
        {"500 with a valid body", http("500 Internal Server Error", descriptor), false,
         "Server returned error: 500 Internal Server Error"},
        {"a code without a phrase", http("599 Whatever", descriptor), false,
         "Server returned error: 599 <unknown status code>"},
        {"never answers", "", true, "Failed to check for updates: error sending request for url (http://127.0.0.1:"},
        {"a head that stops half-way", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", true,
         "Failed to check for updates: error sending request for url ("},
        {"a body that stalls",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + descriptor.substr(0, 8), true,
         "Failed to parse version info: error decoding response body for url (http://127.0.0.1:"},
    };
    for (const auto& c : cases) {
        LoopbackServer server(c.reply, c.hold_open);
        const auto start = std::chrono::steady_clock::now();
        auto info = check_for_updates(server.url(), 400ms);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(info.has_value()) << c.what;
        EXPECT_TRUE(info.error().starts_with(c.expected_start)) << c.what << ": " << info.error();
        // Status errors carry no port or parser text that varies, so here the whole message is
        // compared and not just its start.
        if (c.expected_start.starts_with("Server returned error")) {
            EXPECT_EQ(info.error(), c.expected_start);
        }
        if (c.hold_open) {
            // The lower bound shows that the 400 ms timeout ended the call and not an early error.
            // The upper one stays below the server's own 5 s deadline, so the server closing the
            // connection cannot be what ended it.
            EXPECT_GE(took, 350ms) << c.what;  // the whole request is bounded by the timeout
            EXPECT_LT(took, 3s) << c.what;
        }
    }
}

TEST(UpdateCheck, ARefusedConnectionFailsToCheck) {
    std::string url;
    {
        LoopbackServer closed("", false);
        // Copied out while the server exists, since the port is known only from it; leaving the
        // block joins its thread and closes the listener.
        url = closed.url();
    }  // the port is free again: nothing listens there
    auto info = check_for_updates(url, 2s);
    ASSERT_FALSE(info.has_value());
    EXPECT_TRUE(info.error().starts_with("Failed to check for updates: error sending request for url (" + url +
                                         "/online/update/version-linux.json)"))
        << info.error();
}

TEST(VersionIsNewer, ComparesTheNumericPiecesOfDottedVersions) {
    struct Case {
        const char* candidate;
        const char* reference;
        bool newer;
    };
    // The expected results follow from dropping leading "v"s, splitting at dots, skipping pieces
    // that are not 32-bit unsigned numbers and counting absent pieces as 0. So "5.x.1" compares as
    // 5.1 and is newer than 5.0.0, "5.1-beta" compares as 5 and is not, and 4294967296 is one too
    // large and leaves nothing to compare.
    const Case cases[] = {
        {"5.0.0", "5.0.0", false},      {"v5.0.1", "5.0.0", true},     {"vv6", "5.0.0", true},
        {"V6.0", "5.0.0", false},       {"5.0", "5.0.0", false},       {"5.0.0.1", "5.0.0", true},
        {"5.1-beta", "5.0.0", false},   {"5.x.1", "5.0.0", true},      {"+6", "5.0.0", true},
        {"5..1", "5.0.0", true},        {"4294967296", "5.0.0", false}, {"", "5.0.0", false},
        {"4294967295", "5.0.0", true},  {"-6", "5.0.0", false},        {"5.0.0", "v4.9", true},
        {"10.0.0", "9.9.9", true},      {"5.0.0", "5.0.0.0.0", false}, {"", "", false},
        {"5.+", "5.0.0", false},        {"5. 1", "5.0.0", false},      {"05.00.01", "5.0.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_is_newer(c.candidate, c.reference), c.newer)
            << '"' << c.candidate << "\" against \"" << c.reference << '"';
}

// The test's update address is honoured only when the program runs under automation.
TEST(UpdateCheck, TheTestAddressAppliesOnlyUnderAutomation) {
    const std::string build_host = DUPLISCOPE_UPDATE_HOST;
    // Clears a value inherited from the environment, which would otherwise decide the first check.
    unsetenv(kTestUpdateUrlVariable);
    EXPECT_EQ(update_base_url(true), build_host);
    // A variable that is set but empty counts as not set.
    setenv(kTestUpdateUrlVariable, "", 1);
    EXPECT_EQ(update_base_url(true), build_host);
    setenv(kTestUpdateUrlVariable, "http://127.0.0.1:9", 1);
    EXPECT_EQ(update_base_url(false), build_host);
    EXPECT_EQ(update_base_url(true), "http://127.0.0.1:9");
    // The environment belongs to the whole process, so the address must not stay behind for tests
    // that run later.
    unsetenv(kTestUpdateUrlVariable);
}

}  // namespace
}  // namespace dupliscope
