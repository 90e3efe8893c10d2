// A tiny HTTP/1.1 server on 127.0.0.1 for the network tests: it records every
// request exactly as it arrived (GET bodies included) and answers with what
// the test's handler returns.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrin::test_support {

// Header names are stored in lower case, so lookups must use lower-case names. A repeated header
// keeps only its last value, and header() returns an empty string when the name is absent.
struct RecordedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    bool has_header(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent instead of the above when not empty (for malformed or cut-off replies).
    std::string raw;
    // Wait before the reply is written; the test thread can cut it short when the server is
    // destroyed.
    std::chrono::milliseconds delay{0};
};

// The reason phrase is fixed and meaningless, so tests must not depend on it; handle adds
// Content-Length and Connection itself.
inline Reply text_reply(int status, std::string body, std::string content_type = "text/plain") {
    Reply r;
    r.status = status;
    r.reason = "Whatever";
    r.headers.push_back({"Content-Type", std::move(content_type)});
    r.body = std::move(body);
    return r;
}

// Sent exactly as given, for malformed or cut-off replies.
inline Reply raw_reply(std::string raw) {
    Reply r;
    r.raw = std::move(raw);
    return r;
}

// An ordinary answer that only comes after `delay`.
inline Reply late_reply(std::chrono::milliseconds delay) {
    Reply r = text_reply(200, "late");
    r.delay = delay;
    return r;
}

// Proxies from the environment would send loopback traffic elsewhere.
inline void unset_proxy_variables() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
        ::unsetenv(name);
    }
}

// One background thread accepts connections one at a time. It reads one request per connection,
// records it, answers with a single reply, and then closes the connection.
class LoopbackServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The thread
    // starts last, so serve only ever sees fd_ and port_ already set.
    explicit LoopbackServer(Handler handler = {}) : handler_(std::move(handler)) {
        unset_proxy_variables();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // Setting stop_ ends serve within its 20 ms poll and cuts short any reply delay. The join
    // comes before close so the thread never polls a closed descriptor.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    // Copying is deleted because the thread holds this pointer.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The serving thread copies handler_ under the same mutex, so a new handler takes effect from
    // the next request on.
    void set_handler(Handler handler) {
        std::lock_guard lock(mu_);
        handler_ = std::move(handler);
    }

    // Returns a copy so the caller can read the log while the server keeps appending to it.
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    // The 20 ms poll bounds how long stop_ can go unseen. Connections are handled one after
    // another, so a delayed reply holds back any later connection.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            handle(conn);
            ::close(conn);
        }
    }

    // Reads until `want` bytes are buffered or the peer stops sending.
    bool fill(int conn, std::string& buf, size_t want) {
        // Each wait is at most 2 s. The function returns false on timeout, close or error, and may
        // leave more than `want` bytes buffered, since recv takes up to 4096 at a time.
        char chunk[4096];
        while (buf.size() < want) {
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return false;
            ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buf.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }

    // Reads leading digits only and stops at the first other character: "12;x" gives 12, and an
    // empty or non-numeric value gives 0.
    static size_t parse_length(const std::string& text) {
        size_t n = 0;
        for (char c : text) {
            if (c < '0' || c > '9') break;
            n = n * 10 + static_cast<size_t>(c - '0');
        }
        return n;
    }

    void handle(int conn) {
        std::string buf;
        size_t end;
        // Asking for one more byte each time keeps reading until the blank line shows up; body
        // bytes that arrived with the headers stay in buf.
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(conn, buf, buf.size() + 1)) return;
        }
        RecordedRequest req;
        std::string head = buf.substr(0, end);
        size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // The request line is split at its first two spaces into method, target and version.
        size_t sp1 = first.find(' ');
        size_t sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            size_t next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(pos, next - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& c : name) {
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                }
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') ++v;
                req.headers[name] = line.substr(v);
            }
            // After the last line this moves pos past head.size(), which ends the loop.
            pos = next + 2;
        }
        size_t length = 0;
        // Without Content-Length the body is taken as empty; chunked bodies are not decoded.
        if (req.has_header("content-length")) length = parse_length(req.header("content-length"));
        const size_t body_start = end + 4;
        // The result is ignored: a short body is recorded as far as it arrived, and substr clamps
        // to what is there.
        fill(conn, buf, body_start + length);
        req.body = buf.substr(body_start, length);

        Handler handler;
        {
            // The request is logged before the handler runs, and the handler is copied so it runs
            // outside the lock.
            std::lock_guard lock(mu_);
            requests_.push_back(req);
            handler = handler_;
        }
        Reply reply = handler ? handler(req) : text_reply(200, "ok");
        // Sleeping in 10 ms steps while checking stop_ lets the destructor end a long delay early.
        const auto until = std::chrono::steady_clock::now() + reply.delay;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A raw reply is sent byte for byte, with nothing added.
        std::string out = reply.raw;
        if (out.empty()) {
            out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
            for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
            // Content-Length always matches the body, and Connection: close tells the client that
            // this connection carries no further requests.
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n" + reply.body;
        }
        size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL turns a write to a client that already gave up, such as after a
            // timeout, into an error instead of a SIGPIPE that would kill the test process.
            ssize_t n = ::send(conn, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }

    Handler handler_;
    // Guards handler_ and requests_, which the test thread and the serving thread both touch.
    mutable std::mutex mu_;
    std::vector<RecordedRequest> requests_;
    // Atomic because the destructor sets it on the test thread while serve reads it.
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A port on which nothing listens (bound, then released).
inline int closed_port() {
    // Binds to port 0 to get a free port, then closes the socket so nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace tavrin::test_support
