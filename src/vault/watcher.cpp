/*
 * Keeps an inotify watch on every folder under the vault and turns each burst of changes into a
 * single "vault-changed" event for the sink. start_vault_watcher builds an Impl in order: it
 * creates the folder, the inotify descriptor and a stop eventfd, then watches the whole tree and
 * starts two threads. The reader thread polls both descriptors, decodes kernel events into
 * Notifications and grows or shrinks the watch as folders come and go. The debounce thread takes
 * those notifications from the Channel and emits the event once relevant changes stop. The watches
 * map and visited set are used by add_tree during setup and afterwards only by the reader thread.
 */
#include "vault/watcher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/console_log.h"
#include "core/dir_entries.h"
#include "core/fs.h"
#include "core/sys_error.h"

namespace tavrin {

namespace {

using TimePoint = VaultWatchClock::time_point;

// Everything that changes what the page loads; never reads or opens, or the
// page's reload would report itself.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_EXCL_UNLINK | IN_ONLYDIR;

// error marks a queue overflow or a failed read and carries no path; the debounce loop skips such
// notifications.
struct Notification {
    bool error = false;
    std::vector<std::string> paths;
};

// Unbounded channel from the reader thread to the debounce thread.
class Channel {
public:
    enum class Recv { got, timeout, closed };

    // After close() a send is dropped silently, so the reader may keep sending while the watcher
    // shuts down.
    void send(Notification n) {
        {
            std::lock_guard lock(m_);
            if (closed_) return;
            q_.push_back(std::move(n));
        }
        cv_.notify_one();
    }

    void close() {
        {
            std::lock_guard lock(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }

    // Closed is checked before the queue, so anything still queued when the channel closes is
    // discarded. The wait goes through the clock so that a test clock controls the time.
    Recv recv_until(VaultWatchClock& clock, TimePoint until, Notification& out) {
        std::unique_lock lock(m_);
        clock.wait_until(lock, cv_, until, [&] { return closed_ || !q_.empty(); });
        if (closed_) return Recv::closed;
        if (q_.empty()) return Recv::timeout;
        out = std::move(q_.front());
        q_.pop_front();
        return Recv::got;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Notification> q_;
    bool closed_ = false;
};

// dev and ino are kept so that forget() can remove the matching entry from visited.
struct WatchedDir {
    std::string path;
    dev_t dev;
    ino_t ino;
};

// Exceptions thrown by the sink are swallowed, so a warning never stops setup.
void warn(const VaultEventSink& sink, const std::string& message) {
    try {
        if (sink) sink(kConsoleLogEvent, console_log_payload("warn", "vault", message));
    } catch (...) {
        // A failure to emit is ignored.
    }
}

}  // namespace

struct VaultWatcher::Impl {
    int inotify_fd = -1;
    int stop_fd = -1;
    int root_wd = -1;
    std::map<int, WatchedDir> watches;              // reader thread only, once started
    std::set<std::pair<dev_t, ino_t>> visited;      // stops symlink cycles
    Channel channel;
    VaultEventSink sink;
    std::shared_ptr<VaultWatchClock> clock;
    std::thread reader;
    std::thread debouncer;

    // Writing to the eventfd wakes the reader's poll. The reader is joined before the channel
    // closes, so nothing is sent afterwards. The descriptors are closed last, once no thread can
    // still poll or read them.
    ~Impl() {
        if (stop_fd >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(stop_fd, &one, sizeof one);
        }
        if (reader.joinable()) reader.join();
        channel.close();
        if (debouncer.joinable()) debouncer.join();
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    // Watches `top` and every folder below it. With `report`, the entries found
    // are sent as changes (they may have appeared before the watch existed).
    // Returns 0 or the errno value of watching `top` itself.
    int add_tree(const std::string& top, bool report) {
        // Walks the tree with an explicit stack rather than recursion, so a deep tree cannot
        // exhaust the call stack.
        std::vector<std::string> stack{top};
        bool first = true;
        while (!stack.empty()) {
            std::string dir = std::move(stack.back());
            stack.pop_back();
            // Only the first folder popped is `top`. Failures below it, such as an entry that
            // vanished or is not a folder, are skipped.
            const bool is_top = first;
            first = false;

            struct stat st;
            if (::stat(dir.c_str(), &st) != 0) {
                if (is_top) return errno;
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                if (is_top) return ENOTDIR;
                continue;
            }
            // stat follows symlinks, so a link back to an ancestor has the same device and inode
            // as the ancestor and is not watched or walked twice.
            if (!visited.insert({st.st_dev, st.st_ino}).second) continue;
            int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), kWatchMask);
            if (wd < 0) {
                int e = errno;
                // The inode is removed from visited again so that a later add_tree can retry this
                // folder.
                visited.erase({st.st_dev, st.st_ino});
                if (is_top) return e;
                continue;
            }
            watches[wd] = WatchedDir{dir, st.st_dev, st.st_ino};

            DIR* d = ::opendir(dir.c_str());
            // If the folder cannot be listed, its watch stays in place, but its subfolders are not
            // watched.
            if (!d) continue;
            // A failed read ends this folder's listing; its events still come.
            (void)visit_dir_entries(d, [&](const dirent& ent) {
                std::string child = join_path(dir, ent.d_name);
                if (report) channel.send(Notification{false, {child}});
                // Symlinks and unknown types are pushed because only stat can tell whether they
                // lead to a folder; the stat check above then skips those that do not.
                bool maybe_dir = ent.d_type == DT_DIR || ent.d_type == DT_LNK ||
                                 ent.d_type == DT_UNKNOWN;
                if (maybe_dir) stack.push_back(std::move(child));
            });
            ::closedir(d);
        }
        return 0;
    }

    // Unknown descriptors are ignored, so this can be called again for the IN_IGNORED that follows
    // inotify_rm_watch.
    void forget(int wd) {
        auto it = watches.find(wd);
        if (it == watches.end()) return;
        visited.erase({it->second.dev, it->second.ino});
        watches.erase(it);
    }

    // A folder moved away: its watches would report under a stale path, so drop
    // them; a move back in is watched afresh.
    void drop_tree(const std::string& top) {
        // The prefix comparison catches folders below `top` and the equality test catches `top`
        // itself. The root watch is never dropped.
        const std::string prefix = join_path(top, "");
        std::vector<int> gone;
        for (const auto& [wd, w] : watches)
            if (wd != root_wd && (w.path == top || w.path.compare(0, prefix.size(), prefix) == 0))
                gone.push_back(wd);
        for (int wd : gone) {
            ::inotify_rm_watch(inotify_fd, wd);
            forget(wd);
        }
    }

    void handle(const inotify_event& ev) {
        // The kernel has lost events, so an error notification is sent instead of paths.
        if (ev.mask & IN_Q_OVERFLOW) {
            channel.send(Notification{true, {}});
            return;
        }
        auto it = watches.find(ev.wd);
        // Events can still arrive for watches that drop_tree has already removed; they are ignored
        // here.
        if (it == watches.end()) return;
        // The kernel removed this watch because the folder was deleted or the watch was removed
        // with inotify_rm_watch.
        if (ev.mask & IN_IGNORED) {
            forget(ev.wd);
            return;
        }
        std::string path = it->second.path;
        // The kernel pads the name with NULs up to len, and strnlen trims that padding.
        if (ev.len > 0) path = join_path(path, std::string_view(ev.name, ::strnlen(ev.name, ev.len)));

        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // Below the root the parent's own event already names the folder.
            if (ev.wd == root_wd) channel.send(Notification{false, {path}});
            return;
        }
        // A rename inside the vault arrives as IN_MOVED_FROM and then IN_MOVED_TO. The subtree is
        // dropped under its old path and watched again under the new one. add_tree runs with
        // report so that entries created before the new watch existed are still sent.
        if (ev.mask & IN_ISDIR) {
            if (ev.mask & IN_MOVED_FROM) drop_tree(path);
            if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
                channel.send(Notification{false, {path}});
                add_tree(path, true);
                return;
            }
        }
        channel.send(Notification{false, {path}});
    }

    void read_loop() {
        // Aligned so that each record can be read in place as an inotify_event.
        alignas(inotify_event) char buf[64 * 1024];
        pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // The stop signal is checked before any read, so it wins even when events are pending.
            if (fds[1].revents) break;
            if (fds[0].revents & POLLIN) {
                // The descriptor is non-blocking, so a wakeup with nothing to read gives EAGAIN
                // instead of hanging.
                ssize_t n = ::read(inotify_fd, buf, sizeof buf);
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    channel.send(Notification{true, {}});
                    break;
                }
                // Each record is a header followed by len name bytes; the loop stops when less
                // than a full header remains.
                for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                    handle(*ev);
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                }
            } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                break;
            }
        }
        // Closing the channel here makes the debouncer return when the reader ends on its own
        // after an error.
        channel.close();
    }

    // Each relevant notification pushes the deadline to now plus vault_debounce_ms, and the event
    // is sent only when nothing arrives before that deadline. For example, changes at 0, 100 and
    // 250 ms give one event at 550 ms. With nothing pending, the loop waits in 60-second slices.
    void debounce_loop() {
        bool pending = false;
        std::optional<TimePoint> deadline;
        for (;;) {
            Notification n;
            auto until = deadline ? *deadline : clock->now() + std::chrono::seconds(60);
            switch (channel.recv_until(*clock, until, n)) {
                case Channel::Recv::closed:
                    return;  // a pending change dies with its watcher
                case Channel::Recv::got: {
                    if (n.error) break;
                    const bool relevant = std::any_of(n.paths.begin(), n.paths.end(),
                                                      [](const std::string& p) { return is_relevant_vault_path(p); });
                    // Every path notification is passed to the clock, relevant or not, so a test
                    // can see each one taken.
                    clock->noticed(n.paths, relevant);
                    if (relevant) {
                        pending = true;
                        deadline = clock->now() + std::chrono::milliseconds(vault_debounce_ms);
                    }
                    break;
                }
                case Channel::Recv::timeout:
                    if (pending) {
                        pending = false;
                        deadline.reset();
                        try {
                            if (sink) sink("vault-changed", "null");
                        } catch (...) {
                            // A failure to send is ignored.
                        }
                    }
                    break;
            }
        }
    }
};

VaultWatcher::VaultWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VaultWatcher::~VaultWatcher() = default;

// Examples: "a/b.tv/" gives "b.tv", so true; "a/b.TV" is false because the comparison is
// case-sensitive; "a/.hidden" is true because its only dot is at position 0; "/" and "" are true.
bool is_relevant_vault_path(std::string_view path) {
    // The last component, ignoring trailing separators and "." components.
    std::string_view name;
    for (;;) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path.empty()) return true;  // empty or a root: no extension
        auto slash = path.rfind('/');
        name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (name != ".") break;
        // For "a/b/.", the "." is removed, the loop then strips the "/", and the name becomes "b".
        path.remove_suffix(name.size());
    }
    if (name == "..") return true;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return true;
    return name.substr(dot + 1) == "tv";
}

void start_vault_watcher(std::shared_ptr<VaultWatcher>& slot, const VaultEventSink& sink,
                         const std::string& vault_path, std::shared_ptr<VaultWatchClock> clock) {
    // The old watcher is destroyed and its threads joined before anything new is made. Every early
    // return leaves the slot empty, and the Impl's destructor closes whatever descriptors were
    // opened.
    slot.reset();

    if (auto made = make_dirs(vault_path); !made) {
        warn(sink, "Could not create vault '" + display_path(vault_path) + "': " + made.error());
        return;
    }

    auto impl = std::make_unique<VaultWatcher::Impl>();
    impl->sink = sink;
    impl->clock = clock ? std::move(clock) : std::make_shared<VaultWatchClock>();
    // Non-blocking, so a read after a spurious poll wakeup returns instead of waiting.
    impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->inotify_fd < 0) {
        warn(sink, "Could not create vault watcher: " + sys_error_text(errno));
        return;
    }
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stop_fd < 0) {
        warn(sink, "Could not create vault watcher: " + sys_error_text(errno));
        return;
    }

    // No report at start, since the page loads the whole vault anyway.
    if (int err = impl->add_tree(vault_path, false); err != 0) {
        warn(sink, "Could not watch vault '" + display_path(vault_path) + "': " + sys_error_text(err));
        return;
    }
    // add_tree stores `top` under vault_path exactly, which is how the root's descriptor is found.
    for (const auto& [wd, w] : impl->watches)
        if (w.path == vault_path) impl->root_wd = wd;

    try {
        // The raw pointer is safe to share because ~Impl joins both threads before any member is
        // destroyed. If the reader throws, it closes the channel so the debouncer can end.
        VaultWatcher::Impl* p = impl.get();
        impl->reader = std::thread([p] {
            try {
                p->read_loop();
            } catch (...) {
                p->channel.close();
            }
        });
        impl->debouncer = std::thread([p] {
            try {
                p->debounce_loop();
            } catch (...) {
            }
        });
    } catch (const std::system_error& e) {
        // ~Impl stops and joins whatever did start.
        warn(sink, "Could not create vault watcher: " + sys_error_text(e.code().value()));
        return;
    }

    slot = std::make_shared<VaultWatcher>(std::move(impl));
}

}  // namespace tavrin
