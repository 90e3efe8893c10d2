// One `tavrin mcp` process on pipes, for the benchmarks that time the server
// as a whole process.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The executable under test: TAVRIN_BINARY, else the one beside build/bench/.
inline std::string binary_path() {
    // TAVRIN_BINARY is used only when it is set and not empty; an empty value falls through to the
    // path beside the running benchmark.
    if (const char* env = std::getenv("TAVRIN_BINARY"); env && *env) return env;
    std::error_code ec;
    // With an error_code, a failed read_symlink leaves self empty instead of throwing; the result
    // is then the relative path "tavrin".
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Two parent_path steps go from build/bench/bench_mcp_bench up to build, giving build/tavrin.
    return (self.parent_path().parent_path() / "tavrin").string();
}

// A pipe write may take only part of the data, so it loops on the rest; EINTR retries, and any
// other failure or a zero-byte write throws.
inline void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write failed");
        done += static_cast<std::size_t>(n);
    }
}

class McpServer {
public:
    // Starts the binary as "tavrin mcp" with its stdin and stdout on two pipes, and an environment
    // holding only XDG_CONFIG_HOME and PATH, so the server finds its vault under config_home.
    explicit McpServer(const std::string& config_home) {
        int in[2], out[2];
        // O_CLOEXEC keeps the pipe ends from passing into the child; the dup2 copies on
        // descriptors 0 and 1 are not close-on-exec, so the child keeps just those.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string bin = binary_path();
        const std::string xdg = "XDG_CONFIG_HOME=" + config_home;
        // The array points into xdg, which lives until the constructor returns, after posix_spawn
        // has copied the environment.
        std::vector<char*> env = {const_cast<char*>(xdg.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>("mcp"), nullptr};
        // Taken just before the spawn, so times measured from started include the process start.
        started = std::chrono::steady_clock::now();
        const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Only the parent's ends are kept: to_ feeds the child's stdin and from_ reads its stdout.
        // The child's ends were closed above, so a read on from_ sees end of file once the server
        // exits.
        to_ = in[1];
        from_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + bin);
    }
    // Ends the server if finish was not called; its result is dropped.
    ~McpServer() { finish(); }

    // The server reads one request per line, so the newline is added here.
    void send(const std::string& line) { write_all(to_, line + "\n"); }

    // Returns the next line without its newline. Bytes read past that line stay in pending_ for
    // the next call, so several replies that arrive in one read come out one per call. Throws at
    // end of file or on a read error, even if part of a line is still pending.
    std::string reply() {
        for (;;) {
            const std::size_t feed = pending_.find('\n');
            if (feed != std::string::npos) {
                std::string line = pending_.substr(0, feed);
                pending_.erase(0, feed + 1);
                return line;
            }
            char buf[1 << 16];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("server ended");
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Blocks until one whole line arrives, so each request must produce exactly one reply line.
    std::string round_trip(const std::string& line) {
        send(line);
        return reply();
    }

    // The server's peak resident set so far (its own image only), in KiB.
    long peak_rss_kib() const {
        // The file is named by pid_, so this must run while the server lives: after finish pid_ is
        // -1, the open fails, and the result is -1, as it is when no VmHWM line is found.
        FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
        if (!f) return -1;
        char line[256];
        long kib = -1;
        // strtol skips the spaces and stops at " kB", so "VmHWM:    12345 kB" gives 12345.
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
        std::fclose(f);
        return kib;
    }

    // Ends the input and waits for the exit; false unless it exited with status 0.
    bool finish() {
        // Returns true when there is no child, so a later call, such as the destructor's after an
        // explicit finish, does nothing.
        if (pid_ < 0) return true;
        ::close(to_);
        // Closing the input ends the session. Draining the output to end of file keeps the server
        // from blocking on a full pipe while it exits.
        char buf[4096];
        while (::read(from_, buf, sizeof buf) > 0) {
        }
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // A server killed by a signal is not WIFEXITED, so it also counts as a failure.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Public so that callers can time from the spawn to a reply or to the exit.
    std::chrono::steady_clock::time_point started;

private:
    // Set to -1 whenever no child is waiting to be reaped.
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    // Bytes already read that follow the last line returned.
    std::string pending_;
};

// Each request is one line without a newline, ids 0 to 3; send adds the newline.
inline const std::string kInitialize = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
inline const std::string kToolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
inline const std::string kListShortcuts =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_shortcuts","arguments":{}}})";
// bench-500 exists only in a vault of at least 501 shortcuts, since bench_shortcuts numbers them
// from bench-0.
inline const std::string kGetShortcut =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_shortcut","arguments":{"id":"bench-500"}}})";
