#include "vault/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "core/fs.h"
#include "core/parallel.h"
#include "core/utf8.h"
#include "vault/save_lock.h"
#include "vault/tv_format.h"
#include "vault/vault_save.h"
#include "vault/vault_walk.h"

namespace tavrin {

namespace {

// Reads and parses the vault's files on a few threads, a group of folders at a
// time, and keeps what `parse` makes of each in load order. Reading in parallel
// matters as much as parsing: a big vault's load is thousands of small reads.
// With `where` (shortcuts only), records each file read (by id) or left out.
template <class T, class Parse>
std::vector<T> parse_vault_files(const std::string& vault, const Parse& parse, VaultFiles* where = nullptr) {
    // Folders wait open (a duplicate of the walk's descriptor) until their
    // files are read; few at a time, so that many small folders hold few
    // descriptors.
    constexpr std::size_t kMaxOpenFolders = 32, kMaxWaitingFiles = 4096;
    // A file's read and parse take tens of microseconds, a thread's start a few.
    constexpr std::size_t kFilesPerThread = 16;
    struct Folder {
        std::string category;
        std::string path;
        std::vector<std::string> names;
        int fd = -1;
        bool owned = false;  // a duplicate, closed here
    };
    struct File {
        std::size_t folder, name;
    };
    struct Waiting {
        std::vector<Folder> folders;
        std::vector<File> files;
        void clear() {
            for (const Folder& f : folders)
                if (f.owned) ::close(f.fd);
            folders.clear();
            files.clear();
        }
        ~Waiting() { clear(); }
    } waiting;
    std::vector<T> out;
    auto read_waiting = [&] {
        std::vector<std::optional<T>> parsed(waiting.files.size());
        std::vector<FileAsRead> found(where ? waiting.files.size() : 0);
        for_each_index(waiting.files.size(), [&](std::size_t i) {
            const Folder& folder = waiting.folders[waiting.files[i].folder];
            const std::string& name = folder.names[waiting.files[i].name];
            auto text = read_tv_file_at(folder.fd, name.c_str(), where ? &found[i].stamp : nullptr);
            if (!text) return;
            parsed[i] = parse(*text, folder.category);
            if constexpr (std::is_same_v<T, Shortcut>) {
                if (where && parsed[i]) {
                    found[i].record = *parsed[i];  // here, on the reading's threads
                    found[i].bytes = std::move(*text);
                }
            }
        }, kFilesPerThread);
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            if (where) {
                const Folder& folder = waiting.folders[waiting.files[i].folder];
                std::string path = join_path(folder.path, folder.names[waiting.files[i].name]);
                if (parsed[i]) {
                    found[i].path = std::move(path);
                    where->by_id[parsed[i]->id].push_back(std::move(found[i]));
                } else {
                    where->unreadable.push_back(std::move(path));
                }
            }
            if (parsed[i]) out.push_back(std::move(*parsed[i]));
        }
        waiting.clear();
    };
    walk_tv_folders(vault, [&](const TvFolderVisit& f) {
        if (f.names.empty()) return true;
        Folder& folder = waiting.folders.emplace_back(Folder{f.category, f.folder, f.names});
        folder.fd = ::fcntl(f.dir_fd, F_DUPFD_CLOEXEC, 0);
        folder.owned = folder.fd >= 0;
        if (!folder.owned) folder.fd = f.dir_fd;  // no descriptor to spare: read it before the walk goes on
        for (std::size_t i = 0; i < f.names.size(); ++i) waiting.files.push_back(File{waiting.folders.size() - 1, i});
        if (!folder.owned || waiting.folders.size() == kMaxOpenFolders || waiting.files.size() >= kMaxWaitingFiles)
            read_waiting();
        return true;
    });
    read_waiting();
    return out;
}

std::vector<Shortcut> read_shortcut_files(const std::string& vault, StepTitleFn titles, VaultFiles* where = nullptr) {
    return parse_vault_files<Shortcut>(
        vault,
        [titles](const std::string& text, const std::string& category) { return parse_tv_text(text, category, titles); },
        where);
}

std::vector<ShortcutSummary> read_summaries(const std::string& vault) {
    return parse_vault_files<ShortcutSummary>(
        vault, [](const std::string& text, const std::string& category) -> std::optional<ShortcutSummary> {
            auto tv = read_tv_summary(text);
            if (!tv) return std::nullopt;
            return summary_from_tv(std::move(*tv), category);
        });
}

// The reading of an empty vault: its legacy list, imported, with the files
// the import wrote; else what the vault holds once no other save runs.
VaultReading import_legacy_list(const std::string& vault, StepTitleFn titles, VaultReading empty) {
    const std::string list_path = join_path(vault, "shortcuts.json");
    // Read as the configuration files are: a FIFO or a device (a link to
    // /dev/zero) would hold every load, and the save lock, forever, so it counts
    // as no list, as does one past the bound.
    struct stat st;
    if (::stat(list_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxLegacyListSize)
        return empty;  // nothing to import, nothing created
    // The import writes files: it is a save, and another process may be saving
    // (or importing) right now. Once the lock is held, that save's files count.
    VaultSaveLock lock(vault);
    if (!lock.status()) return empty;  // unlocked, it could write over that save: no import
    VaultReading now;
    now.shortcuts = read_shortcut_files(vault, titles, &now.files);
    if (!now.shortcuts.empty()) return now;
    Result<std::string> text = read_regular_file_at(AT_FDCWD, list_path.c_str(), kMaxLegacyListSize);
    if (!text) return now;
    auto list = shortcuts_from_json(*text);
    if (!list) return now;
    VaultFiles written;
    written.unreadable = now.files.unreadable;
    if (!save_vault(vault, *list, now.files, nullptr, &written)) return now;
    return VaultReading{std::move(*list), std::move(written)};
}

}  // namespace

std::vector<std::string> list_tv_files(const std::string& folder) {
    std::vector<std::string> paths;
    const int fd = open_folder(AT_FDCWD, folder);
    if (fd < 0) return paths;
    for (const auto& name : tv_file_names(fd)) paths.push_back(join_path(folder, name));
    ::close(fd);
    return paths;
}

std::string shortcut_folder(const Shortcut& s) {
    std::string_view trimmed = trim_white_space(s.category);
    return trimmed.empty() ? kStarterCategory : std::string(trimmed);
}

std::vector<std::string> list_subfolders(const std::string& folder) {
    const int fd = open_folder(AT_FDCWD, folder);
    if (fd < 0) return {};
    std::vector<std::string> names = category_names(fd);
    ::close(fd);
    return names;
}

VaultReading read_vault(const std::string& vault, StepTitleFn titles) {
    VaultReading reading;
    reading.shortcuts = read_shortcut_files(vault, titles, &reading.files);
    if (!reading.shortcuts.empty()) return reading;
    return import_legacy_list(vault, titles, std::move(reading));
}

std::vector<Shortcut> load_vault(const std::string& vault, StepTitleFn titles) {
    std::vector<Shortcut> out = read_shortcut_files(vault, titles);
    if (!out.empty()) return out;
    return import_legacy_list(vault, titles, {}).shortcuts;
}

std::vector<Shortcut> load_vault_files(const std::string& vault, StepTitleFn titles) {
    return read_shortcut_files(vault, titles);
}

std::vector<ShortcutSummary> load_vault_summaries(const std::string& vault) {
    std::vector<ShortcutSummary> out = read_summaries(vault);
    if (!out.empty()) return out;
    // A summary has no steps, so no titles.
    for (const Shortcut& s : import_legacy_list(vault, nullptr, {}).shortcuts) out.push_back(summary_of(s));
    return out;
}

std::optional<Shortcut> find_vault_shortcut(const std::string& vault, std::string_view text, StepTitleFn titles) {
    std::optional<Shortcut> found;
    bool any = false;
    walk_tv_files(vault, [&](const TvFileVisit& f) {
        auto file = read_tv_file_at(f.dir_fd, f.name.c_str());
        if (!file) return true;
        auto tv = read_tv_summary(*file);
        if (!tv) return true;
        any = true;
        const ShortcutSummary s = summary_from_tv(std::move(*tv), f.category);
        if (!is_named_by(s, text)) return true;
        found = parse_tv_text(*file, f.category, titles);  // the summary's checks passed, so this reads
        return !found;
    });
    if (found || any) return found;
    // An empty vault loads the old list, as a full load would.
    std::vector<Shortcut> imported = import_legacy_list(vault, titles, {}).shortcuts;
    if (const Shortcut* s = find_shortcut_by_id_or_name(imported, text)) return *s;
    return std::nullopt;
}

}  // namespace tavrin
