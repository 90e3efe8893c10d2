#include "vault/store.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "core/dir_entries.h"
#include "core/fs.h"
#include "core/parallel.h"
#include "core/sys_error.h"
#include "core/utf8.h"
#include "vault/names.h"
#include "vault/save_lock.h"
#include "vault/tv_format.h"
#include "vault/vault_save.h"
#include "vault/vault_walk.h"

namespace tavrin {

namespace {

// Paths compared as paths: repeated separators, trailing separators and "."
// components make no difference.
std::string path_key(std::string_view p) {
    std::string out;
    bool absolute = !p.empty() && p.front() == '/';
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (!out.empty() || absolute) out += '/';
            out.append(part);
        }
        i = j + 1;
    }
    if (out.empty()) out = absolute ? "/" : ".";
    return out;
}

std::string parent_key(std::string_view p) {
    std::string k = path_key(p);
    std::size_t slash = k.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : k.substr(0, slash);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Entry names of a folder (without "." and ".."), sorted by bytes.
std::vector<std::string> entry_names(const std::string& folder) {
    std::vector<std::string> names;
    if (folder.find('\0') != std::string::npos) return names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return names;
    // An unreadable rest of the listing is no entries.
    (void)visit_dir_entries(dir.get(), [&](const dirent& e) { names.emplace_back(e.d_name); });
    std::sort(names.begin(), names.end());
    return names;
}

// The digest of the text a save writes for `s`.
TextDigest saved_digest(const Shortcut& s) {
    auto text = write_tv_text(to_tv_shortcut(s));
    return text ? digest_of(*text) : TextDigest{};
}

// The digest of the text a save writes for the shortcut `f` held as `files` read it.
TextDigest record_digest(const ReadFile& f, const VaultFiles& files) {
    if (f.record) return *f.record;
    // It parsed when read; were it not to now, no edit can be told apart from it.
    auto s = parse_tv_text(f.text, f.category, files.titles);
    return s ? saved_digest(*s) : TextDigest{};
}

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
        std::vector<ReadFile> found(where ? waiting.files.size() : 0);
        for_each_index(waiting.files.size(), [&](std::size_t i) {
            const Folder& folder = waiting.folders[waiting.files[i].folder];
            const std::string& name = folder.names[waiting.files[i].name];
            auto text = read_tv_file_at(folder.fd, name.c_str(), where ? &found[i].stamp : nullptr);
            if (!text) return;
            parsed[i] = parse(*text, folder.category);
            if (where && parsed[i]) {
                found[i].bytes = digest_of(*text);
                found[i].text = std::move(*text);
                found[i].category = folder.category;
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
    if (where) where->titles = titles;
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
    struct stat st;
    if (::stat(list_path.c_str(), &st) != 0) return empty;  // nothing to import, nothing created
    // The import writes files: it is a save, and another process may be saving
    // (or importing) right now. Once the lock is held, that save's files count.
    VaultSaveLock lock(vault);
    VaultReading now;
    now.shortcuts = read_shortcut_files(vault, titles, &now.files);
    if (!now.shortcuts.empty()) return now;
    Result<std::string> text = read_file(list_path);
    if (!text) return now;
    auto list = shortcuts_from_json(*text);
    if (!list) return now;
    VaultFiles written;
    written.unreadable = now.files.unreadable;
    written.titles = titles;
    if (!save_vault(vault, *list, now.files, nullptr, &written)) return now;
    return VaultReading{std::move(*list), std::move(written)};
}

// The hidden temporary of an atomic write (".tavrin-<digits>.tmp").
bool is_write_temporary(const std::string& name) {
    constexpr std::string_view prefix = ".tavrin-", suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// A save that was killed leaves its temporary behind. Only saves write into
// category folders, and they hold the save lock, so what is found there is stale.
void remove_stale_temporaries(const std::string& vault) {
    for (const auto& folder : list_subfolders(vault)) {
        const std::string dir = join_path(vault, folder);
        for (const auto& name : entry_names(dir)) {
            if (!is_write_temporary(name)) continue;
            const std::string path = join_path(dir, name);
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
        }
    }
}

// The slug with its suffix, the slug cut (at a UTF-8 boundary) so that the
// whole name, suffix included, stays within the file system's name limit.
std::string file_name(const std::string& slug, const std::string& suffix) {
    constexpr std::size_t kNameMax = NAME_MAX;
    if (slug.size() + suffix.size() <= kNameMax) return slug + suffix;
    std::size_t keep = suffix.size() < kNameMax ? kNameMax - suffix.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(slug[keep]) & 0xC0) == 0x80) --keep;
    std::string base = slug.substr(0, keep);
    while (!base.empty() && base.back() == '-') base.pop_back();
    return base + suffix;
}

bool exists_at(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A name as a message shows it: a long one cut (at a UTF-8 boundary).
std::string shown_name(const std::string& name) {
    constexpr std::size_t kShown = 80;
    if (name.size() <= kShown) return name;
    std::size_t keep = kShown;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + "\u2026";
}

// A file the load would refuse is never written: the shortcut would be lost.
Error too_large(const Shortcut& s, std::size_t size) {
    return fail("failed to save shortcut '" + shown_name(s.name) + "': its file would be " + std::to_string(size) +
                " bytes, more than the " + std::to_string(kMaxTvFileSize) + " bytes (16 MiB) a shortcut file may hold");
}

// Whether the file's path still holds it as the reading found it: the same
// file with the same stamp and, since a rewrite within the clock's grain keeps
// the times, the same bytes.
bool still_as_read(const ReadFile& f) {
    if (!f.stamp || f.path.find('\0') != std::string::npos) return false;
    std::optional<FileStamp> now;
    auto text = read_tv_file_at(AT_FDCWD, f.path.c_str(), &now);
    return text && now == f.stamp && digest_of(*text) == f.bytes;
}

Error changed_meanwhile(std::string_view doing, const std::string& path) {
    return fail("failed to " + std::string(doing) + " " + display_path(path) +
                ": the file changed on disk since it was read");
}

// A shortcut file that is a symbolic link is written at its target, so the
// link keeps pointing at the updated file.
std::string write_target(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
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

TextDigest digest_of(std::string_view text) { return TextDigest{std::hash<std::string_view>{}(text), text.size()}; }

Status save_vault(const std::string& vault, const std::vector<Shortcut>& shortcuts, const VaultFiles& read,
                  const std::string* deleted_id, VaultFiles* written_out) {
    if (auto made = make_dirs(vault, 0777); !made) return fail("failed to create vault dir: " + made.error(), made.error_errno());

    // Every file's text first, so that one the load would refuse fails the
    // save before anything is written. A shortcut that fails earlier in the
    // loop below ends this pass: the loop reports it in its place.
    std::vector<Result<std::string>> texts;
    texts.reserve(shortcuts.size());
    for (const auto& s : shortcuts) {
        if (!validate_folder_name(shortcut_folder(s))) break;
        auto text = write_tv_text(to_tv_shortcut(s));
        if (text && text->size() > kMaxTvFileSize) return too_large(s, text->size());
        const bool rendered = text.ok();
        texts.push_back(std::move(text));
        if (!rendered) break;
    }

    // Only the reading the list came from says which file holds which shortcut:
    // a file another program rewrites may read differently a moment later.
    const auto& index = read.by_id;
    std::set<std::string> unreadable;  // path keys; kept as they are, their names never taken
    for (const auto& p : read.unreadable) unreadable.insert(path_key(p));
    remove_stale_temporaries(vault);
    auto indexed = [&](const std::string& id) -> const std::vector<ReadFile>& {
        static const std::vector<ReadFile> none;
        auto it = index.find(id);
        return it == index.end() ? none : it->second;
    };

    // How often each id is still to come, so that files of an id stay until its
    // last shortcut in the list has been written.
    std::map<std::string, std::size_t> remaining;
    for (const auto& s : shortcuts) ++remaining[s.id];

    std::set<std::string> written;  // path keys of the files this save wrote or kept
    auto is_written = [&](const std::string& p) { return written.count(path_key(p)) != 0; };
    // The files written or kept, by identity: an indexed path that is another name
    // of one of them (a hard link, or the target of a linked shortcut file) must stay.
    std::set<std::pair<dev_t, ino_t>> written_files;
    auto keep = [&](const std::string& path, const FileStamp& stamp) {
        written.insert(path_key(path));
        written_files.insert({stamp.dev, stamp.ino});
    };
    // Fails only when the file stays (removed, gone or kept on purpose is
    // fine). A file that is no longer as read is another program's now: it stays.
    auto remove_stale = [&](const ReadFile& f) -> Status {
        if (is_written(f.path)) return {};
        struct stat st;
        if (::lstat(f.path.c_str(), &st) != 0) return {};
        if (!S_ISLNK(st.st_mode) && written_files.count({st.st_dev, st.st_ino})) return {};
        if (!still_as_read(f)) return changed_meanwhile("remove", f.path);
        if (::unlink(f.path.c_str()) == 0 || errno == ENOENT) return {};
        // The file stays, and the next load reads it again.
        return fail("failed to remove " + display_path(f.path) + ": " + sys_error_text(errno), errno);
    };

    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        const Shortcut& s = shortcuts[i];
        const std::string category = shortcut_folder(s);
        if (auto valid = validate_folder_name(category); !valid) return valid;
        std::string folder = join_path(vault, category);
        if (auto made = make_dirs(folder, 0777); !made)
            return fail("failed to create folder '" + category + "': " + made.error(), made.error_errno());
        if (!texts[i]) return fail("failed to serialize shortcut: " + texts[i].error());
        const std::string& text = *texts[i];
        const TextDigest digest = digest_of(text);

        const auto& own = indexed(s.id);
        const std::string folder_key = path_key(folder);
        const ReadFile* found = nullptr;
        for (const auto& f : own) {
            if (parent_key(f.path) == folder_key && !is_written(f.path)) {
                found = &f;
                break;
            }
        }
        std::string path;
        std::optional<FileStamp> placed;
        if (found) {
            path = found->path;
            if (found->bytes == digest && found->stamp) {
                placed = found->stamp;  // already these bytes: nothing to write
            } else {
                auto wrote = write_file_atomic_if(write_target(path), text, 0666,
                                                  PlaceIf{false, [&] { return still_as_read(*found); }});
                if (!wrote)
                    return fail("failed to write " + display_path(path) + ": " + wrote.error(), wrote.error_errno());
                placed = *wrote;
                // Another program changed the file since the reading. Its
                // version stands; a change of this edit's own cannot be saved.
                if (!placed && record_digest(*found, read) != digest) return changed_meanwhile("write", path);
            }
        } else {
            const std::string slug = slugify(s.name);
            // A name is free unless this save wrote it or another file is there:
            // one that appears meanwhile is never written over.
            auto is_free = [&](const std::string& candidate) {
                return !is_written(candidate) && !unreadable.count(path_key(candidate)) && !exists_at(candidate);
            };
            path = join_path(folder, file_name(slug, ".tv"));
            for (std::uint64_t counter = 2;; ++counter) {
                if (is_free(path)) {
                    auto wrote = write_file_atomic_if(path, text, 0666, PlaceIf{true, nullptr});
                    if (!wrote)
                        return fail("failed to write " + display_path(path) + ": " + wrote.error(), wrote.error_errno());
                    if ((placed = *wrote)) break;
                }
                path = join_path(folder, file_name(slug, "-" + std::to_string(counter) + ".tv"));
            }
        }
        if (placed) {
            keep(path, *placed);
            if (written_out) written_out->by_id[s.id].push_back(ReadFile{path, placed, digest, digest, {}, {}});
        } else {
            written.insert(path_key(path));  // left to the program that changed it
        }

        // The shortcut's other files go once its last occurrence in the list is
        // written: the old file after a change of category, a file lying in the
        // vault folder itself, and copies that carry the same id.
        if (--remaining[s.id] == 0)
            for (const auto& f : own) (void)remove_stale(f);
    }

    // Files of dropped shortcuts, and any indexed file this save did not write.
    // Only the removal of the shortcut being deleted decides the outcome.
    Status outcome;
    for (const auto& [id, files] : index)
        for (const auto& f : files)
            if (Status removed = remove_stale(f); !removed && deleted_id && id == *deleted_id && outcome)
                outcome = removed;
    return outcome;
}

}  // namespace tavrin
