#include "vault/vault_walk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/dir_entries.h"
#include "core/fs.h"
#include "core/utf8.h"
#include "vault/records.h"

namespace tavrin {

namespace {

struct Entry {
    std::string name;
    unsigned char type;

    bool operator<(const Entry& other) const { return name < other.name; }
};

// Entries of the folder open as `dir_fd` (without "." and ".."), sorted by
// name. The descriptor stays the caller's.
std::vector<Entry> entries(int dir_fd) {
    std::vector<Entry> out;
    // An unreadable rest of the listing is no entries.
    (void)visit_dir_entries_at(dir_fd, [&](const dirent& e) { out.push_back(Entry{e.d_name, e.d_type}); });
    std::sort(out.begin(), out.end());
    return out;
}

// Whether the entry is (or links to) a file of this type; stats only when
// readdir cannot tell.
bool is_kind(int dir_fd, const Entry& e, unsigned char dt, mode_t kind) {
    if (e.type == dt) return true;
    if (e.type != DT_LNK && e.type != DT_UNKNOWN) return false;
    struct stat st;
    return ::fstatat(dir_fd, e.name.c_str(), &st, 0) == 0 && (st.st_mode & S_IFMT) == kind;
}

bool has_tv_extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "tv") == 0;
}

bool may_be_category(const std::string& name) {
    // A name that no save may use as a category (a backslash, legal on disk)
    // is no category: its shortcuts would make every save fail. The folder
    // and its files are left alone, unlisted and untouched.
    return name.front() != '.' && is_valid_utf8(name) && name.find('\\') == std::string::npos;
}

}  // namespace

std::vector<std::string> tv_file_names(int dir_fd) {
    std::vector<std::string> names;
    for (auto& e : entries(dir_fd))
        if (has_tv_extension(e.name) && is_kind(dir_fd, e, DT_REG, S_IFREG)) names.push_back(std::move(e.name));
    return names;
}

std::vector<std::string> category_names(int dir_fd) {
    std::vector<std::string> names;
    for (auto& e : entries(dir_fd))
        if (may_be_category(e.name) && is_kind(dir_fd, e, DT_DIR, S_IFDIR)) names.push_back(std::move(e.name));
    return names;
}

int open_folder(int at, const std::string& path) {
    if (path.find('\0') != std::string::npos) return -1;
    return ::openat(at, path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void walk_tv_folders(const std::string& vault, const std::function<bool(const TvFolderVisit&)>& visit) {
    Fd root(open_folder(AT_FDCWD, vault));
    if (!root) return;
    if (!visit(TvFolderVisit{kStarterCategory, vault, root.get(), tv_file_names(root.get())})) return;
    for (const auto& name : category_names(root.get())) {
        Fd sub(open_folder(root.get(), name));
        if (!sub) continue;
        if (!visit(TvFolderVisit{name, join_path(vault, name), sub.get(), tv_file_names(sub.get())})) return;
    }
}

void walk_tv_files(const std::string& vault, const std::function<bool(const TvFileVisit&)>& visit) {
    walk_tv_folders(vault, [&](const TvFolderVisit& f) {
        for (const auto& name : f.names)
            if (!visit(TvFileVisit{f.category, f.folder, f.dir_fd, name})) return false;
        return true;
    });
}

}  // namespace tavrin
