// The guarded writes a save makes in the vault: how it puts a file at a path,
// or takes one off, without losing what another program does to that path
// meanwhile, and how the next save clears what a killed one left.
//
// What a save promises. A file is written over or removed only while its path
// holds the file the save read (device, inode, size, modification time and
// bytes), and the check is made on what the act takes off the path. Every step
// works in the path's folder as opened once, so a rename of that folder
// meanwhile changes nothing. What another program does before or during the
// act stands:
// - A file found at the path that is not the one read goes back where the
//   save's own file is now, found by device and inode through the descriptor
//   the save keeps open: at the path, or at the name another program moved it
//   to within `follow_root`. Where another program removed the save's file or
//   replaced it at the path, the file found goes as well, as it would have gone
//   without the save: where the file system exchanges, this is the one case in
//   which a file another program wrote is removed. Where it can go back to no
//   name of its own, it is kept beside the path under "<name>-kept.tv" (or
//   with a counter), and the save's file keeps only the names another program
//   gave it.
// - A new file never replaces anything that appears at its name.
// - A removal first moves the file aside under a parked name, removes it only
//   when it is the file read, and otherwise puts it back, or beside a newer
//   file that took the name meanwhile.
// - A killed write leaves only hidden names (HiddenKind), and its parked name
//   goes before its own name, so the sweep can tell the save's own text (it
//   goes) from what may be another program's file (it is made visible as
//   "recovered.tv"; an empty one goes). A save killed after its exchange
//   leaves the file read beside the saved one that way.
// - The sweep leaves alone every hidden name made less than kLeftoverAge ago
//   (its number carries the time): it may be a write still in flight in a
//   process the save lock does not reach, as the lock does not reach across
//   two mount paths of one folder (the folder and a bindfs or sshfs mount of
//   it). A killed save's leftovers are cleared by the first save after that.
// What no check can see: a program that holds the old file open and writes
// into it after the check. What stays where it is: a refused write's own text
// that another program moved out of `follow_root`'s folders, or into a folder
// below them.
//
// Why it exchanges rather than parks. Moving the old file aside, checking it
// and then renaming the new file in would leave the path empty in between: a
// reader or the watcher sees the shortcut gone, an editor saving then finds no
// file, and a save killed there leaves the path empty. An exchange puts the
// new file at the path in the same call that takes the old one off, so the
// path always holds one of them, and what is checked is exactly what came off.
// What comes off lands on the parked name, made just before as the new file's
// second link: a parked name that is no longer the same file as the own name
// of its number holds what came off a path.
//
// Where a file system refuses a call. FUSE mounts (exFAT, NTFS, sshfs, bindfs)
// answer EINVAL to the renameat2 flags, and exFAT makes no second link: the
// write then looks just before an ordinary rename or removal, and the sweep
// just before it makes a leftover visible, so what another program puts at
// that name within that instant is replaced or removed (no other save can, as
// saves hold the save lock). Where chmod is refused (FAT through FUSE, bindfs
// --chmod-deny, sshfs onto FAT), a file keeps the mode it was created with,
// but a secret is never written without its own; where chmod answers 0 and
// changes nothing (exFAT, NTFS, sshfs onto exFAT), a secret that would not be
// owner-only is not written either. On sshfs the two names of one file show
// different inode numbers, so the sweep tells a killed save's own pair there
// by its bytes. The calls with fallbacks go through vault/file_calls.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/fs.h"
#include "core/result.h"

namespace tavrin {

// The hidden names that the writes below use beside their file, one number n
// per write or removal:
// - own: ".tavrin-<n>.new", the writer's own text and nothing else (nothing is
//   ever exchanged into it), so a leftover one may be removed;
// - parked: ".tavrin-<n>.parked", what came off the path; the writer's own file
//   only while it is the same file as the own name of its n, else another
//   program's, which must be put back or made visible, never removed;
// - old_temporary: ".tavrin-<n>.tmp" of earlier versions, which could hold what
//   came off the path: never known to be own.
// Loaders and the watcher pass over them: they begin with "." and end neither
// in ".tv" nor without an extension. The digits of n above its last eight are
// the time in seconds at which the write made the name (earlier versions' n
// carry none, and count as long ago).
enum class HiddenKind { own, parked, old_temporary };
struct HiddenName {
    std::uint64_t n = 0;
    HiddenKind kind = HiddenKind::own;
};
std::string hidden_name(std::uint64_t n, HiddenKind kind);
std::optional<HiddenName> parse_hidden_name(std::string_view name);

// Renames `name` in the folder open as `dir_fd` to the first free visible name
// "<stem>.tv", "<stem>-2.tv", "<stem>-3.tv"... (the stem cut to fit), never
// over anything. Gives the new name.
Result<std::string> rename_to_visible(int dir_fd, const std::string& name, std::string_view stem);

// Writes to a hidden own file in the same folder, then renames it over
// `path`, so readers never see a half-written file. A new file gets `mode`
// reduced by the umask; when `exact_mode` is set the mode is applied exactly
// (for secrets), and the write fails, leaving `path` as it was, where the file
// would not be owner-only: "the file system there cannot make it owner-only
// (it would have mode 0777)", or ": <system error>" where chmod fails.
Status write_file_atomic(const std::string& path, std::string_view data, mode_t mode = 0666, bool exact_mode = false);

// Puts a new file at `path` only where nothing is: a file that appears there
// meanwhile stays. Gives the stamp of the file placed, or nullopt when the
// path was taken.
Result<std::optional<FileStamp>> write_new_file(const std::string& path, std::string_view data, mode_t mode);

// What write_over_file_read did.
struct Placement {
    // The stamp of the file placed; nullopt when the path was kept as it was.
    std::optional<FileStamp> placed;
    // Where the file found at the path was kept when it could go back to no
    // name of its own ("" when it did, or went as another program meant).
    std::string kept_as;
};

// Puts the new file at `path` only over the file that `seen` and `bytes`
// describe (`bytes` must outlive the write): a path that holds anything else,
// or nothing, is kept as it is. The file is exchanged with what is at the path
// and what came off is compared; a file another program moves off the path
// while it holds the new file is looked for in `follow_root` and its
// first-level folders whose names begin with no "." (none when empty).
Result<Placement> write_over_file_read(const std::string& path, std::string_view data, mode_t mode,
                                       const FileStamp& seen, std::string_view bytes, const std::string& follow_root);

// What remove_file_if_unchanged did.
enum class Removal { removed, gone, changed };
struct RemovalResult {
    Removal outcome = Removal::gone;
    // changed: where the file was kept when a newer one took its name meanwhile.
    std::string kept_as;
};

// Removes `path` only while it holds the file that `stamp` and `bytes` describe.
// A missing path is `gone`. Fails with the errno of a move or removal that fails.
Result<RemovalResult> remove_file_if_unchanged(const std::string& path, const FileStamp& stamp, std::string_view bytes);

// Clears what killed writes left in the vault folder and its first-level
// folders whose names begin with no ".", made at least kLeftoverAge ago. Only
// for a writer holding the save lock, so that none of them is in use; but the
// vault folder may be the configuration folder, whose files are written
// without that lock, so an own name there without a parked one stays (it may
// be such a write's, in progress), and so does a temporary of earlier versions.
void sweep_leftovers(const std::string& vault);

// How long the sweep leaves a hidden name to the write that may still be
// using it: far longer than any one write takes, even of 16 MiB over a slow
// network mount.
inline constexpr std::chrono::seconds kLeftoverAge{600};

// The file a write of `path` should replace: a symbolic link's target, so the
// link keeps pointing at the updated file; `path` itself otherwise.
std::string write_target(const std::string& path);

// The instants of the guarded writes and the removal at which a test acts.
enum class SaveInstant {
    exchanged,       // the new file is at the path, what came off it is parked
    putting_back,    // not the file seen: just before it is exchanged back
    removal_parked,  // between the removal's two renames
    unlinking,       // just before the parked name and then the own name go
};
// For tests only: called at each instant, on the writing thread (null: none).
void set_save_instant_hook(std::function<void(SaveInstant)> hook);

// For tests only: the age from which the sweep clears hidden names (0: all of
// them), in place of kLeftoverAge.
void set_leftover_age(std::chrono::seconds age);

}  // namespace tavrin
