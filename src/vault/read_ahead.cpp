#include "vault/read_ahead.h"

#include <sys/stat.h>
#include <utility>

#include "vault/store.h"
#include "vault/vault_walk.h"

namespace tavrin {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The clock the kernel dates file changes with: a change made after this
// reading is dated no earlier than it.
timespec file_clock_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

}  // namespace

bool LookedFile::operator==(const LookedFile& o) const {
    return category == o.category && name == o.name && stated == o.stated && dev == o.dev && ino == o.ino && size == o.size &&
           same_time(mtime, o.mtime) && same_time(ctime, o.ctime);
}

std::vector<LookedFile> look_at_vault(const std::string& vault) {
    std::vector<LookedFile> look;
    walk_tv_files(vault, [&](const TvFileVisit& f) {
        LookedFile file{f.category, f.name};
        struct stat st;
        if (::fstatat(f.dir_fd, f.name.c_str(), &st, 0) == 0) {
            file.stated = true;
            file.dev = st.st_dev;
            file.ino = st.st_ino;
            file.size = st.st_size;
            file.mtime = st.st_mtim;
            file.ctime = st.st_ctim;
        }
        look.push_back(std::move(file));
        return true;
    });
    return look;
}

std::optional<ReadAhead> ReadAhead::take(const std::string& vault, StepTitleFn titles, std::time_t settle_seconds) {
    ReadAhead ahead;
    ahead.vault_ = vault;
    // The look before the reading: a file that goes after it is missed by the
    // next look; one that comes or changes after it is dated after its start.
    ahead.settled_ = file_clock_now();
    ahead.settled_.tv_sec -= settle_seconds;
    ahead.look_ = look_at_vault(vault);
    // A reading that no load would take is not made.
    if (!ahead.settled()) return std::nullopt;
    ahead.reading_.shortcuts = load_vault_files(vault, titles);
    if (ahead.reading_.shortcuts.empty()) return std::nullopt;
    ahead.reading_.json = serialize_shortcuts(ahead.reading_.shortcuts);
    return ahead;
}

std::optional<ReadAhead::Reading> ReadAhead::still_holds(const std::string& vault) && {
    if (vault != vault_) return std::nullopt;
    if (look_at_vault(vault) != look_ || !settled()) return std::nullopt;
    return std::move(reading_);
}

bool ReadAhead::settled() const {
    for (const LookedFile& f : look_)
        if (!f.stated || !before(f.ctime, settled_) || !before(f.mtime, settled_)) return false;
    return true;
}

}  // namespace tavrin
