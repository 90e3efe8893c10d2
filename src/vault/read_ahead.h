// A reading of the vault made before anyone asks for it (while the window
// comes up), kept for the first load, which takes it only while the vault's
// files are still the ones it read.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "vault/records.h"
#include "vault/tv_format.h"  // StepTitleFn

namespace tavrin {

// One shortcut file as the walk finds it, unread: where it is and its stamp,
// with the change time, which a program cannot set back as it can the
// modification time.
struct LookedFile {
    std::string category;
    std::string name;
    bool stated = false;  // false: it could not be stat'ed
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    bool operator==(const LookedFile& other) const;
};

// Every shortcut file of the vault in load order, each stat'ed, none read.
std::vector<LookedFile> look_at_vault(const std::string& vault);

// How long before a reading a file's last change must lie for the reading to
// count as holding it: file systems that keep coarse times (FAT keeps two
// seconds) date a change made during the reading back to before it began.
inline constexpr std::time_t kReadAheadSettleSeconds = 2;

class ReadAhead {
public:
    // Looks at and reads `vault` now. None when a file changed within the
    // settling time (no load would take the reading), or when the reading is
    // empty: an empty vault's load imports its legacy list, which writes files.
    static std::optional<ReadAhead> take(const std::string& vault, StepTitleFn titles,
                                         std::time_t settle_seconds = kReadAheadSettleSeconds);

    // What the reading gave: the shortcuts, and their listing's JSON text
    // (serialize_shortcuts), written on the reading's thread too.
    struct Reading {
        std::vector<Shortcut> shortcuts;
        std::string json;
    };

    // The reading, when `vault` is the folder it read and its shortcut files
    // are the ones it found: none came, went, was replaced or changed since,
    // and none changed within `settle_seconds` before the reading began (see
    // above). Else none.
    std::optional<Reading> still_holds(const std::string& vault) &&;

private:
    // Whether every file looked at was stat'ed and last changed before the settling time.
    bool settled() const;

    std::string vault_;
    timespec settled_{};  // the reading's start, less the settling time
    std::vector<LookedFile> look_;
    Reading reading_;
};

}  // namespace tavrin
