#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions/catalogue.h"
#include "commands/dispatcher.h"
#include "core/fs.h"
#include "commands/host_api.h"
#include "engine/step_services.h"
#include "support/recording_clipboard.h"
#include "support/temp_dir.h"
#include "vault/app_state.h"

namespace tavrin::testing {

// The wait step's sleep: it returns at once, except while a test holds it,
// when it blocks until the test lets go. No test waits on the clock.
class FakeSleep {
public:
    void sleep(double seconds) {
        std::unique_lock lock(mu_);
        asked_.push_back(seconds);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
    }
    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void let_go() {
        std::lock_guard lock(mu_);
        held_ = false;
        changed_.notify_all();
    }
    // Whether `count` sleeps have begun; the bound only ends a broken test.
    bool wait_until_begun(std::size_t count) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return asked_.size() >= count; });
    }
    std::vector<double> asked() {
        std::lock_guard lock(mu_);
        return asked_;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<double> asked_;
};

// What the commands' runs reach the outside through: shell steps really run (in
// the vault folder), sleeps are the fake's, and nothing reaches the desktop or
// the network.
inline StepServices fake_step_services(const std::shared_ptr<FakeSleep>& sleeps) {
    StepServices services;
    services.sleep = [sleeps](double seconds) { sleeps->sleep(seconds); };
    services.run_process = run_captured;
    services.clipboard = std::make_shared<RecordingClipboard>();
    services.open = [](const std::string&) -> Result<bool> { return fail("no opener in these tests"); };
    services.http_client = [](std::chrono::milliseconds) -> Result<std::unique_ptr<http::Client>> {
        return fail("no network in these tests");
    };
    return services;
}

// Records events and answers dialogs from a script.
class FakeHost : public Host {
public:
    void emit_event(std::string_view name, std::string_view payload) override {
        std::lock_guard lock(mu);
        events.emplace_back(std::string(name), std::string(payload));
    }
    std::optional<std::string> pick_folder(const FolderDialog& d) override {
        std::lock_guard lock(mu);
        folder_titles.push_back(d.title);
        return next(folder_answers);
    }
    std::optional<std::string> pick_save_file(const SaveDialog& d) override {
        std::lock_guard lock(mu);
        save_dialogs.push_back(d);
        return next(save_answers);
    }
    const StepServices& step_services() override { return services; }
    void take_turn() override {
        ++turns;
        if (on_turn) on_turn();
    }

    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    std::deque<std::optional<std::string>> folder_answers, save_answers;
    std::vector<std::string> folder_titles;
    std::vector<SaveDialog> save_dialogs;
    std::shared_ptr<FakeSleep> sleeps = std::make_shared<FakeSleep>();
    int turns = 0;  // how often a command took its turn among the calls
    std::function<void()> on_turn;
    StepServices services = fake_step_services(sleeps);

private:
    static std::optional<std::string> next(std::deque<std::optional<std::string>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

// A temporary configuration folder that is also the vault (no settings.json).
struct TempConfig {
    TempDir tmp{"tavrin-cmd"};
    std::string dir = tmp.path();
};

inline Reply call(AppState& state, Host& host, std::string_view name, const nlohmann::json& args) {
    Reply out{false, "<no answer>"};
    int answers = 0;
    bool handled = invoke_handler(state, host, name, args, [&](Reply r) {
        out = std::move(r);
        ++answers;
    });
    if (!handled) return Reply{false, "<not handled>"};
    if (answers != 1) return Reply{false, "<answered " + std::to_string(answers) + " times>"};
    return out;
}

inline nlohmann::json shortcut(const std::string& id, const std::string& name, const std::string& category,
                               nlohmann::json steps) {
    return nlohmann::json{{"id", id},         {"name", name},         {"icon", "bolt"}, {"color", "blue"},
                          {"actionsCount", 0}, {"description", nullptr}, {"category", category}, {"steps", steps}};
}

inline nlohmann::json step(const std::string& id, const std::string& type, const std::string& value,
                           nlohmann::json params = nullptr) {
    nlohmann::json s{{"id", id}, {"type", type}, {"title", type}, {"value", value}, {"parameter", nullptr}};
    if (!params.is_null()) s["params"] = std::move(params);
    return s;
}

inline std::string slurp(const std::string& path) {
    auto text = read_file(path);
    return text ? std::move(*text) : std::string();
}

// A configuration folder that is also the vault, its state and a recording host.
// The host outlives the state: a watcher started by a command still holds it.
class Commands : public ::testing::Test {
protected:
    Reply run(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        return call(state, host, name, args);
    }
    nlohmann::json ok(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        Reply r = run(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.body;
        return r.ok ? nlohmann::json::parse(r.body) : nlohmann::json();
    }
    TempConfig cfg;
    FakeHost host;
    AppState state{cfg.dir, action_title};
};

}  // namespace tavrin::testing
