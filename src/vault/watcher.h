// Watches the vault folder and tells the page, once per burst of changes, that
// shortcut files or category folders changed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// Where the watcher's events go: an event name and its payload as JSON text.
// The command layer passes one that forwards to Host::emit_event. It is called
// from the watcher's own thread ("vault-changed") and from the thread calling
// start_vault_watcher ("console-log"); it must not wait for the thread that
// replaces or destroys the watcher.
using VaultEventSink = std::function<void(std::string_view name, std::string_view payload_json)>;

// A running recursive watch on one vault folder. Destroying it stops the watch
// and joins its threads; a change still pending is not reported.
class VaultWatcher {
public:
    struct Impl;
    explicit VaultWatcher(std::unique_ptr<Impl> impl);
    ~VaultWatcher();
    VaultWatcher(const VaultWatcher&) = delete;
    VaultWatcher& operator=(const VaultWatcher&) = delete;

private:
    std::unique_ptr<Impl> impl_;
};

// The debounce thread's time. The default is the monotonic clock; a test's can
// hold time still, move it by hand, and see each notification taken.
class VaultWatchClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~VaultWatchClock() = default;
    virtual time_point now() { return std::chrono::steady_clock::now(); }
    // Called with `lock` held on `cv`'s mutex: waits until `ready()` holds or
    // now() reaches `until`.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point until,
                            const std::function<bool()>& ready) {
        cv.wait_until(lock, until, ready);
    }
    // Each event taken from the watcher: its paths, and whether one was relevant.
    virtual void noticed(const std::vector<std::string>& /*paths*/, bool /*relevant*/) {}
};

// Replaces the content of `slot` (which the caller holds locked) with a watcher
// on `vault_path`, creating the folder first. Never fails: problems go to `sink`
// as "console-log" warnings and leave the slot empty. Without `clock`, the
// monotonic clock.
void start_vault_watcher(std::shared_ptr<VaultWatcher>& slot, const VaultEventSink& sink,
                         const std::string& vault_path, std::shared_ptr<VaultWatchClock> clock = nullptr);

// Whether a change to this path concerns the page: its extension is exactly
// "tv" or it has no extension at all.
bool is_relevant_vault_path(std::string_view path);

// The wait after the last relevant change before "vault-changed" goes out.
inline constexpr int vault_debounce_ms = 300;

}  // namespace tavrin
