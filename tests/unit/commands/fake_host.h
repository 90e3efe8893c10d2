#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions/catalogue.h"
#include "commands/dispatcher.h"
#include "core/fs.h"
#include "commands/host_api.h"
#include "engine/step_services.h"
#include "support/temp_dir.h"
#include "vault/app_state.h"

namespace tavrin::testing {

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

    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    std::deque<std::optional<std::string>> folder_answers, save_answers;
    std::vector<std::string> folder_titles;
    std::vector<SaveDialog> save_dialogs;
    StepServices services = default_step_services();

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
