#include "vault/app_state.h"

#include <array>
#include <filesystem>

#include "core/fs.h"
#include "core/json.h"

namespace tavrin {

namespace {

// The vaultDir of a settings.json text, or nullopt when the text is not a usable
// VaultSettings record (object with one "vaultDir" string, or a one-element array).
std::optional<std::string> read_vault_settings(std::string_view text) {
    static constexpr std::array<json::Field, 1> fields{{{"vaultDir"}}};
    std::string dir;
    auto st = json::read_text(text, [&](json::Reader& r) {
        return r.record("struct VaultSettings", fields,
                        [&](std::size_t, json::Reader& fr) { return fr.string(dir); });
    });
    if (st) return std::nullopt;
    // An empty path or one holding NUL cannot name a folder: every file call would
    // fail or silently act on a cut-off path.
    if (dir.empty() || dir.find('\0') != std::string::npos) return std::nullopt;
    return dir;
}

std::string config_file(const std::string& config_dir, const char* name) {
    return (std::filesystem::path(config_dir) / name).string();
}

std::string initial_vault(const std::string& config_dir) {
    std::string text;
    int err = 0;
    if (!read_file(config_file(config_dir, "settings.json"), text, err)) return config_dir;
    return read_vault_settings(text).value_or(config_dir);
}

}  // namespace

AppState::AppState(std::string dir) : config_dir(std::move(dir)), vault_path(initial_vault(config_dir)) {}

std::string vault_dir(AppState& state) {
    std::lock_guard<std::mutex> lock(state.vault_lock);
    return state.vault_path;
}

std::map<std::string, std::string> load_secure_variables(const std::string& config_dir) {
    std::string text;
    int err = 0;
    if (!read_file(config_file(config_dir, "secrets.json"), text, err)) return {};
    std::map<std::string, std::string> vars;
    if (json::read_text(text, [&](json::Reader& r) { return r.string_map(vars); })) return {};
    return vars;
}

}  // namespace tavrin
