// Runs the guarded writes as on a file system that refuses one of the calls
// with fallbacks (vault/file_calls.h) with one errno, the others as the system
// does them, until the guard goes.
#pragma once

#include <string>

#include "vault/file_calls.h"

namespace tavrin::testing {

// Which call a RefusingCalls refuses. none refuses nothing, which gives the baseline run.
enum class FileCall { none, exchange, noreplace, link, chmod, open_folder };

// Gives the enumerator's name for test traces. "?" is returned only for a value outside the enum.
inline const char* call_name(FileCall c) {
    switch (c) {
        case FileCall::none: return "none";
        case FileCall::exchange: return "exchange";
        case FileCall::noreplace: return "noreplace";
        case FileCall::link: return "link";
        case FileCall::chmod: return "chmod";
        case FileCall::open_folder: return "open_folder";
    }
    return "?";
}

// Installs itself with set_file_calls on construction and clears it on destruction, so it must
// outlive the writes it guards. Copying is deleted so that no second destructor clears the hook.
class RefusingCalls : public FileCalls {
public:
    RefusingCalls(FileCall refused, int err) : refused_(refused), err_(err) { set_file_calls(this); }
    ~RefusingCalls() override { set_file_calls(nullptr); }
    RefusingCalls(const RefusingCalls&) = delete;
    RefusingCalls& operator=(const RefusingCalls&) = delete;

    // Each override returns err_ as the call's result when its call is refused, and otherwise
    // defers to the base FileCalls.
    int rename_exchange(int da, const char* a, int db, const char* b) const override {
        return refused_ == FileCall::exchange ? err_ : FileCalls::rename_exchange(da, a, db, b);
    }
    int rename_noreplace(int df, const char* f, int dt, const char* t) const override {
        return refused_ == FileCall::noreplace ? err_ : FileCalls::rename_noreplace(df, f, dt, t);
    }
    int link(int df, const char* f, int dt, const char* t) const override {
        return refused_ == FileCall::link ? err_ : FileCalls::link(df, f, dt, t);
    }
    int chmod(int fd, mode_t mode) const override {
        return refused_ == FileCall::chmod ? err_ : FileCalls::chmod(fd, mode);
    }
    int open_folder(int at, const char* path, bool follow, Fd& out) const override {
        return refused_ == FileCall::open_folder ? err_ : FileCalls::open_folder(at, path, follow, out);
    }

private:
    FileCall refused_;
    // The value the refused call returns.
    int err_;
};

}  // namespace tavrin::testing
