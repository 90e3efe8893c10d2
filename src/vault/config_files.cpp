#include "vault/config_files.h"

#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.h"
#include "core/json.h"
#include "core/sys_error.h"
#include "core/utf8.h"
#include "vault/guarded_file.h"

namespace tavrin {

namespace {

std::string config_file(const std::string& config_dir, const char* name) { return join_path(config_dir, name); }

// Read whole however large, as they always were.
constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max() - 1;

// Follows links, and never blocks: a FIFO, a folder or anything else that is
// not a regular file fails with EINVAL.
Result<std::string> read_config_file(const std::string& path) {
    return read_regular_file_at(AT_FDCWD, path.c_str(), kAnySize);
}

std::string read_fault(int err) { return err == EINVAL ? "not a regular file" : sys_error_text(err); }

// As many links as the kernel follows in one path.
constexpr int kMaxLinkHops = 40;

Result<std::string> read_link(const std::string& path) {
    std::array<char, PATH_MAX> buf{};
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(sys_error_text(errno), errno);
    if (static_cast<std::size_t>(n) == buf.size()) return fail(sys_error_text(ENAMETOOLONG), ENAMETOOLONG);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

// Replaces the file whole. Where the path is a link (dotfile managers link
// these files), the file at the end of its chain of links is replaced and the
// links stay; a dangling link's target is created. A failure past a link, or
// any with `name_file`, names the file it was meant for.
Status write_config_file(const std::string& path, std::string_view data, mode_t mode, bool exact_mode, bool name_file) {
    std::string target = path;
    int err = 0;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == kMaxLinkHops) {
            err = ELOOP;
            break;
        }
        Result<std::string> to = read_link(target);
        if (!to) {
            err = to.error_errno();
            break;
        }
        // A relative link names a path from its own folder.
        const bool absolute = !to->empty() && to->front() == '/';
        target = absolute ? *to : target.substr(0, target.rfind('/') + 1) + *to;
    }
    std::string why = err == 0 ? std::string() : sys_error_text(err);
    if (err == 0) {
        Status wrote = write_file_atomic(target, data, mode, exact_mode);
        if (wrote || (target == path && !name_file)) return wrote;
        err = wrote.error_errno();
        why = wrote.error();
    }
    return fail("cannot write " + display_path(target) + ": " + why, err);
}

Status make_config_dir(const std::string& config_dir) {
    if (auto made = make_dirs(config_dir, 0777); !made)
        return fail("Failed to create config directory: " + made.error(), made.error_errno());
    return {};
}

// The vaultDir of a settings.json text: an object with one "vaultDir" string,
// or a one-element array.
std::optional<std::string> parse_vault_setting(std::string_view text) {
    static constexpr std::array<json::Field, 1> fields{{{"vaultDir"}}};
    std::string dir;
    auto st = json::read_text(text, [&](json::Reader& r) {
        return r.record("struct VaultSettings", fields,
                        [&](std::size_t, json::Reader& fr) { return fr.string(dir); });
    });
    if (!st) return std::nullopt;
    // An empty path or one holding NUL cannot name a folder: every file call would
    // fail or silently act on a cut-off path.
    if (dir.empty() || dir.find('\0') != std::string::npos) return std::nullopt;
    return dir;
}

bool json_white_space_only(std::string_view text) {
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// Why a secrets.json text is not an object of texts, never quoting a value: the
// typed reader's messages quote the value they found, which may be a secret.
std::string secrets_fault(std::string_view text) {
    Result<nlohmann::json> value = json::parse(text);
    if (!value) return value.error();  // syntax and encoding faults carry only a position
    if (!value->is_object()) return "not a JSON object";
    for (auto it = value->begin(); it != value->end(); ++it)
        if (!it.value().is_string()) return "the value of '" + it.key() + "' is not a text";
    return "not a JSON object of texts";
}

}  // namespace

std::optional<std::string> read_vault_setting(const std::string& config_dir) {
    Result<std::string> text = read_config_file(config_file(config_dir, "settings.json"));
    if (!text) return std::nullopt;
    return parse_vault_setting(*text);
}

Status write_vault_setting(const std::string& config_dir, const std::string& vault) {
    if (auto st = make_config_dir(config_dir); !st) return st;
    if (!is_valid_utf8(vault)) return fail("path contains invalid UTF-8 characters");
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings["vaultDir"] = vault;
    // Replaced whole, so a reader never sees a half-written file.
    return write_config_file(config_file(config_dir, "settings.json"), json::dump_pretty(settings), 0666, false, false);
}

std::map<std::string, std::string> load_secure_variables(const std::string& config_dir) {
    Result<std::string> text = read_config_file(config_file(config_dir, "secrets.json"));
    if (!text) return {};
    std::map<std::string, std::string> vars;
    if (!json::read_text(*text, [&](json::Reader& r) { return r.string_map(vars); })) return {};
    return vars;
}

Result<std::map<std::string, std::string>> read_secure_variables_to_replace(const std::string& config_dir) {
    const std::string path = config_file(config_dir, "secrets.json");
    Result<std::string> text = read_config_file(path);
    if (!text) {
        // No file there to lose (a missing folder is the save's own error; a
        // dangling link's target is created by the save).
        if (text.error_errno() == ENOENT || text.error_errno() == ENOTDIR) return std::map<std::string, std::string>{};
        return fail("cannot read " + display_path(path) + ": " + read_fault(text.error_errno()), text.error_errno());
    }
    std::map<std::string, std::string> vars;
    if (json_white_space_only(*text)) return vars;
    if (!json::read_text(*text, [&](json::Reader& r) { return r.string_map(vars); }))
        return fail("cannot read " + display_path(path) + ": " + secrets_fault(*text));
    return vars;
}

Status write_secure_variables(const std::string& config_dir, const std::map<std::string, std::string>& vars) {
    if (auto st = make_config_dir(config_dir); !st) return st;
    nlohmann::json file = nlohmann::json::object();
    for (const auto& [k, v] : vars) file[k] = v;
    // Written through a 0600 temporary file renamed over the old one: the file
    // never holds a torn mix and never exists with wider permissions.
    Status wrote =
        write_config_file(config_file(config_dir, "secrets.json"), json::dump_pretty(file), 0600, true, true);
    if (!wrote) return fail("failed to save secure variables: " + wrote.error(), wrote.error_errno());
    return {};
}

}  // namespace tavrin
