// A hook into another thread's file system calls, for races that must happen
// at one moment: once armed, `act` runs when this process next opens the file
// that a path names now, and the open waits for it. Built on fanotify's permission events,
// which need privileges; works() says whether the hook is armed.
#pragma once

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrin::testing {

class AtNextOpen {
public:
    // Watches the files directly in `folder`; `file` names the file to wait
    // for. `act` must open nothing in `folder` (its own open would wait on it).
    AtNextOpen(const std::string& folder, const std::string& file, std::function<void()> act)
        : act_(std::move(act)) {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) return;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (fan_ < 0 || stop_ < 0 ||
            ::fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
            close_fds();
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~AtNextOpen() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        close_fds();  // an open still waiting goes on
    }
    AtNextOpen(const AtNextOpen&) = delete;
    AtNextOpen& operator=(const AtNextOpen&) = delete;

    bool works() const { return thread_.joinable(); }
    void arm() { armed_ = true; }
    bool acted() const { return acted_; }

private:
    void serve() {
        alignas(fanotify_event_metadata) char buf[4096];
        for (;;) {
            pollfd fds[2] = {{fan_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            const ssize_t n = ::read(fan_, buf, sizeof buf);
            if (n <= 0) continue;
            auto* e = reinterpret_cast<fanotify_event_metadata*>(buf);
            for (ssize_t left = n; FAN_EVENT_OK(e, left); e = FAN_EVENT_NEXT(e, left)) {
                if (e->fd < 0) continue;
                struct stat st;
                if (armed_ && !acted_ && ::fstat(e->fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
                    act_();
                    acted_ = true;
                }
                fanotify_response allow{e->fd, FAN_ALLOW};
                (void)!::write(fan_, &allow, sizeof allow);
                ::close(e->fd);
            }
        }
    }
    void close_fds() {
        if (fan_ >= 0) ::close(fan_);
        if (stop_ >= 0) ::close(stop_);
        fan_ = stop_ = -1;
    }

    std::function<void()> act_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int fan_ = -1, stop_ = -1;
    std::atomic<bool> armed_{false}, acted_{false};
    std::thread thread_;
};

}  // namespace tavrin::testing
