// Walking the vault's folders through directory descriptors: entry types from
// readdir, a stat only where the type is unknown or a link must be followed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavrin {

// Names of the shortcut files directly in the folder open as `dir_fd`: a ".tv"
// extension after a non-empty stem, and a regular file (through a link too).
// Sorted by bytes.
std::vector<std::string> tv_file_names(int dir_fd);
// Names of the category folders directly in the folder open as `dir_fd`: folders
// (through a link too) whose names are valid UTF-8, start with no "." and hold
// no backslash. Sorted by bytes.
std::vector<std::string> category_names(int dir_fd);

// One shortcut file met by the walk.
struct TvFileVisit {
    const std::string& category;
    const std::string& folder;  // the path of its folder, as joined from the vault's
    int dir_fd;                 // that folder, open
    const std::string& name;    // the file's name in it
};

// One folder met by the walk, with the names of its shortcut files in load order.
struct TvFolderVisit {
    const std::string& category;
    const std::string& folder;  // its path, as joined from the vault's
    int dir_fd;                 // the folder, open during the visit only
    const std::vector<std::string>& names;
};

// Visits the folders of the walk below in load order, each once, with its files.
// Stops when `visit` returns false.
void walk_tv_folders(const std::string& vault, const std::function<bool(const TvFolderVisit&)>& visit);

// Visits the vault's shortcut files in load order: those of the vault folder
// itself, then each category folder's by name, each folder's by file name.
// Stops when `visit` returns false. A folder that cannot be opened has no files.
void walk_tv_files(const std::string& vault, const std::function<bool(const TvFileVisit&)>& visit);

// Opens `path` (relative to `at`) as a folder to read: -1 when it cannot be.
int open_folder(int at, const std::string& path);

}  // namespace tavrin
