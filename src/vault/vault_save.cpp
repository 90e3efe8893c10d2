#include "vault/vault_save.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "core/fs.h"
#include "core/sys_error.h"
#include "vault/guarded_file.h"
#include "vault/names.h"
#include "vault/tv_format.h"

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

// `kept`: where the file found at the path was kept instead.
Error changed_meanwhile(std::string_view doing, const std::string& path, const std::string& kept = {}) {
    return fail("failed to " + std::string(doing) + " " + display_path(path) +
                ": the file changed on disk since it was read" +
                (kept.empty() ? std::string() : "; the file found there is kept as " + display_path(kept)));
}

// Whether a file written from `a` stores what one written from `b` does: all
// but actionsCount, the step ids and the category, which the folder says.
bool stores_same(const Shortcut& a, const Shortcut& b) {
    if (a.id != b.id || a.name != b.name || a.icon != b.icon || a.color != b.color || a.description != b.description ||
        a.steps.size() != b.steps.size())
        return false;
    for (std::size_t i = 0; i < a.steps.size(); ++i) {
        const ShortcutStep &x = a.steps[i], &y = b.steps[i];
        if (x.type != y.type || x.title != y.title || x.value != y.value || x.parameter != y.parameter ||
            x.params != y.params)
            return false;
    }
    return true;
}

// The file of `files` (one id's) that holds `s` in the folder `folder_key`,
// not taken by another shortcut of the list: one that already holds it as
// the list has it, else the first.
const FileAsRead* file_in_folder(const std::vector<FileAsRead>& files, const std::string& folder_key, const Shortcut& s,
                                 const std::set<std::string>& taken) {
    const FileAsRead* first = nullptr;
    for (const auto& f : files) {
        if (parent_key(f.path) != folder_key || taken.count(path_key(f.path))) continue;
        if (stores_same(s, f.record)) return &f;
        if (!first) first = &f;
    }
    return first;
}

}  // namespace

Status save_vault(const std::string& vault, const std::vector<Shortcut>& shortcuts, const VaultFiles& read,
                  const std::string* deleted_id, VaultFiles* written_out) {
    // Only the reading the list came from says which file holds which shortcut:
    // a file another program rewrites may read differently a moment later.
    const auto& index = read.by_id;
    auto indexed = [&](const std::string& id) -> const std::vector<FileAsRead>& {
        static const std::vector<FileAsRead> none;
        auto it = index.find(id);
        return it == index.end() ? none : it->second;
    };

    // Which file read holds each shortcut in its folder, and the text of each
    // shortcut to write: one with no such file, or one the list changed. All
    // of them first, so that one the load would refuse fails the save before
    // anything is written. A shortcut that fails earlier in the loop below
    // ends this pass: the loop reports it in its place.
    struct Planned {
        const FileAsRead* file = nullptr;
        std::optional<Result<std::string>> text;  // none: `file` holds it as it is
    };
    std::vector<Planned> plan(shortcuts.size());
    auto render = [&](std::size_t i) -> Status {
        auto text = write_tv_text(to_tv_shortcut(shortcuts[i]));
        if (text && text->size() > kMaxTvFileSize) return too_large(shortcuts[i], text->size());
        plan[i].text = std::move(text);
        return {};
    };
    {
        std::set<std::string> taken;  // path keys
        for (std::size_t i = 0; i < shortcuts.size(); ++i) {
            const Shortcut& s = shortcuts[i];
            const std::string category = shortcut_folder(s);
            if (!validate_folder_name(category)) break;
            const FileAsRead* file = file_in_folder(indexed(s.id), path_key(join_path(vault, category)), s, taken);
            plan[i].file = file;
            if (file) {
                taken.insert(path_key(file->path));
                if (stores_same(s, file->record)) continue;
            }
            if (Status st = render(i); !st) return st;
            if (!*plan[i].text) break;
            if (file && **plan[i].text == file->bytes) plan[i].text.reset();  // it already holds these bytes
        }
    }

    std::set<std::string> unreadable;  // path keys; kept as they are, their names never taken
    for (const auto& p : read.unreadable) unreadable.insert(path_key(p));
    sweep_leftovers(vault);

    // How often each id is still to come, so that files of an id stay until its
    // last shortcut in the list has been written.
    std::map<std::string, std::size_t> remaining;
    for (const auto& s : shortcuts) ++remaining[s.id];

    std::set<std::string> written;  // path keys of the files this save wrote or kept
    auto is_written = [&](const std::string& p) { return written.count(path_key(p)) != 0; };
    // The files written or kept, by identity: an indexed path that is another name
    // of one of them (a hard link, or the target of a linked shortcut file) must stay.
    std::set<std::pair<dev_t, ino_t>> written_files;
    auto keep = [&](const std::string& path, const std::optional<FileStamp>& stamp) {
        written.insert(path_key(path));
        if (stamp) written_files.insert({stamp->dev, stamp->ino});
    };
    // Fails only when the file stays (removed, gone or kept on purpose is
    // fine). A file that is no longer as read is another program's now: it stays.
    auto remove_stale = [&](const FileAsRead& f) -> Status {
        if (is_written(f.path)) return {};
        struct stat st;
        if (::lstat(f.path.c_str(), &st) != 0) return {};
        if (!S_ISLNK(st.st_mode) && written_files.count({st.st_dev, st.st_ino})) return {};
        if (!f.stamp) return changed_meanwhile("remove", f.path);
        auto removed = remove_file_if_unchanged(f.path, *f.stamp, f.bytes);
        // The file stays, and the next load reads it again.
        if (!removed) return fail("failed to remove " + display_path(f.path) + ": " + removed.error(), removed.error_errno());
        if (removed->outcome == Removal::changed) return changed_meanwhile("remove", f.path, removed->kept_as);
        return {};
    };
    bool vault_made = false;

    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        const Shortcut& s = shortcuts[i];
        const std::string category = shortcut_folder(s);
        if (auto valid = validate_folder_name(category); !valid) return valid;
        const FileAsRead* found = plan[i].file;
        // Its name went to a new file of this save: the file read is gone.
        if (found && is_written(found->path)) found = nullptr;
        if (found && !plan[i].text) {
            keep(found->path, found->stamp);
            if (written_out) written_out->by_id[s.id].push_back(*found);
        } else {
            if (!plan[i].text) {
                if (Status st = render(i); !st) return st;
            }
            if (!*plan[i].text) return fail("failed to serialize shortcut: " + plan[i].text->error());
            const std::string& text = **plan[i].text;
            std::string path;
            std::optional<FileStamp> placed;
            if (found) {
                path = found->path;
                // Another program changed the file since the reading. Its
                // version stands; this edit's change of it cannot be saved.
                if (!found->stamp) return changed_meanwhile("write", path);
                // A file another program moves off the path meanwhile is
                // followed within the vault (a link's target outside it is not).
                const std::string target = write_target(path);
                auto wrote = write_over_file_read(target, text, 0666, *found->stamp, found->bytes,
                                                  target == path ? vault : std::string());
                if (!wrote) return fail("failed to write " + display_path(path) + ": " + wrote.error(), wrote.error_errno());
                if (!wrote->placed) return changed_meanwhile("write", path, wrote->kept_as);
                placed = wrote->placed;
            } else {
                // Folders are made only for a file written into them: one that
                // another program renamed or removed since the reading stays so.
                if (!vault_made) {
                    if (auto made = make_dirs(vault, 0777); !made)
                        return fail("failed to create vault dir: " + made.error(), made.error_errno());
                    vault_made = true;
                }
                const std::string folder = join_path(vault, category);
                if (auto made = make_dirs(folder, 0777); !made)
                    return fail("failed to create folder '" + category + "': " + made.error(), made.error_errno());
                const std::string slug = slugify(s.name);
                // A name is free unless this save wrote it or another file is there:
                // one that appears meanwhile is never written over.
                auto is_free = [&](const std::string& candidate) {
                    return !is_written(candidate) && !unreadable.count(path_key(candidate)) && !exists_at(candidate);
                };
                path = join_path(folder, file_name(slug, ".tv"));
                for (std::uint64_t counter = 2;; ++counter) {
                    if (is_free(path)) {
                        auto wrote = write_new_file(path, text, 0666);
                        if (!wrote)
                            return fail("failed to write " + display_path(path) + ": " + wrote.error(),
                                        wrote.error_errno());
                        if ((placed = *wrote)) break;
                    }
                    path = join_path(folder, file_name(slug, "-" + std::to_string(counter) + ".tv"));
                }
            }
            keep(path, placed);
            if (written_out) written_out->by_id[s.id].push_back(FileAsRead{path, placed, text, s});
        }

        // The shortcut's other files go once its last occurrence in the list is
        // written: the old file after a change of category, a file lying in the
        // vault folder itself, and copies that carry the same id.
        if (--remaining[s.id] == 0)
            for (const auto& f : indexed(s.id)) (void)remove_stale(f);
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

Status check_shortcut_file(const Shortcut& s) {
    // An escape takes at most four bytes for each byte of text, and an entry
    // adds its key's indent, quotes and separators.
    constexpr std::uint64_t kPerByte = 4, kPerEntry = 32;
    std::uint64_t bound = kPerEntry * 6;
    auto add = [&](std::string_view key, std::string_view value) {
        bound += kPerByte * (key.size() + value.size()) + kPerEntry;
    };
    add("id", s.id);
    add("name", s.name);
    add("icon", s.icon);
    add("color", s.color);
    if (s.description) add("description", *s.description);
    for (const auto& st : s.steps) {
        add("type", st.type);
        add("title", st.title);
        add("value", st.value);
        if (st.parameter) add("parameter", *st.parameter);
        for (const auto& [k, v] : st.params) add(k, v);
        bound += kPerEntry;
    }
    if (bound <= kMaxTvFileSize) return {};
    auto text = write_tv_text(to_tv_shortcut(s));
    if (!text) return fail("failed to serialize shortcut: " + text.error());
    if (text->size() > kMaxTvFileSize) return too_large(s, text->size());
    return {};
}

}  // namespace tavrin
