// Every kind of guarded write, as on a file system that refuses one of the
// calls with fallbacks: where the fallback applies the save ends as on ext4;
// otherwise it fails naming the file, and nothing of the vault is lost.
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/sys_error.h"
#include "refusing_calls.h"
#include "status_text.h"
#include "support/files.h"
#include "support/saved_vault.h"
#include "support/temp_dir.h"
#include "vault/config_files.h"
#include "vault/guarded_file.h"

namespace {

using namespace tavrin;
using tavrin::testing::bare_shortcut;
using tavrin::testing::call_name;
using tavrin::testing::error_text;
using tavrin::testing::FileCall;
using tavrin::testing::get;
using tavrin::testing::names_below;
using tavrin::testing::put;
using tavrin::testing::RefusingCalls;
using tavrin::testing::save_list;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;

const int kRefusals[] = {EINVAL, ENOSYS, EPERM, EOPNOTSUPP};

Shortcut sc(const std::string& id, const std::string& name) { return bare_shortcut(id, name, "Cat"); }

enum class Ends { as_on_ext4, rewrite_fails, new_file_fails };

// What a save ends as, by the call refused. A flag the file system does not
// know (EINVAL, ENOSYS) has a fallback; a refused link or chmod always does;
// a folder that cannot be opened is no place to write.
Ends ends_as(FileCall call, int err) {
    const bool flag_unknown = err == EINVAL || err == ENOSYS;
    switch (call) {
        case FileCall::exchange: return flag_unknown ? Ends::as_on_ext4 : Ends::rewrite_fails;
        case FileCall::noreplace: return flag_unknown ? Ends::as_on_ext4 : Ends::new_file_fails;
        case FileCall::open_folder: return Ends::rewrite_fails;
        default: return Ends::as_on_ext4;
    }
}

// One save that sweeps a killed save's lone parked file, rewrites a.tv (mode
// 0640), adds c.tv and removes b.tv.
TEST(RefusedCalls, EverySavePathEndsAsOnExt4OrFailsNamingTheFile) {
    std::vector<std::pair<FileCall, int>> cases{{FileCall::none, 0}};
    for (FileCall call :
         {FileCall::exchange, FileCall::noreplace, FileCall::link, FileCall::chmod, FileCall::open_folder})
        for (int err : kRefusals) cases.emplace_back(call, err);
    const mode_t old_umask = ::umask(022);
    for (const auto& [call, err] : cases) {
        SCOPED_TRACE(std::string(call_name(call)) + " refused with " + sys_error_text(err));
        TempDir v;
        ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A"), sc("b", "B")})), std::nullopt);
        ASSERT_EQ(::chmod((v / "Cat/a.tv").c_str(), 0640), 0);
        const std::string a_before = get(v / "Cat/a.tv");
        put(v / "Cat/.tavrin-5.parked", "theirs 5");
        // A killed save's own pairs as sshfs shows them: two files by their
        // inode numbers, with the text or still empty; and an empty parked file.
        put(v / "Cat/.tavrin-6.new", "own 6");
        put(v / "Cat/.tavrin-6.parked", "own 6");
        put(v / "Cat/.tavrin-7.new", "");
        put(v / "Cat/.tavrin-7.parked", "");
        put(v / "Cat/.tavrin-8.parked", "");
        const std::string deleted = "b";
        std::optional<std::string> saved;
        {
            RefusingCalls refusing(call, err);
            saved = error_text(save_list(v.path(), {sc("a", "A2"), sc("c", "C")}, &deleted));
        }
        switch (ends_as(call, err)) {
            case Ends::as_on_ext4:
                EXPECT_EQ(saved, std::nullopt);
                EXPECT_EQ(names_below(v.path()),
                          (std::vector<std::string>{"Cat/", "Cat/a.tv", "Cat/c.tv", "Cat/recovered.tv"}));
                EXPECT_NE(get(v / "Cat/a.tv").find("name: A2"), std::string::npos);
                EXPECT_EQ(get(v / "Cat/recovered.tv"), "theirs 5");
                break;
            case Ends::rewrite_fails:
                EXPECT_EQ(saved, "failed to write " + (v / "Cat/a.tv") + ": " + sys_error_text(err));
                EXPECT_EQ(get(v / "Cat/a.tv"), a_before);
                EXPECT_TRUE(tavrin::testing::exists(v / "Cat/b.tv"));
                EXPECT_FALSE(tavrin::testing::exists(v / "Cat/c.tv"));
                break;
            case Ends::new_file_fails:
                EXPECT_EQ(saved, "failed to write " + (v / "Cat/c.tv") + ": " + sys_error_text(err));
                // Another program's parked file could not be renamed either: it stays.
                EXPECT_EQ(names_below(v.path()),
                          (std::vector<std::string>{"Cat/", "Cat/.tavrin-5.parked", "Cat/a.tv", "Cat/b.tv"}));
                EXPECT_NE(get(v / "Cat/a.tv").find("name: A2"), std::string::npos);
                break;
        }
        struct stat st;
        ASSERT_EQ(::stat((v / "Cat/a.tv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    ::umask(old_umask);
}

// A file system that answers chmod with success and changes nothing, as
// exFAT, NTFS and sshfs onto exFAT do: every file there has mode 0777.
class ModesIgnored : public FileCalls {
public:
    ModesIgnored() { set_file_calls(this); }
    ~ModesIgnored() override { set_file_calls(nullptr); }
    ModesIgnored(const ModesIgnored&) = delete;
    ModesIgnored& operator=(const ModesIgnored&) = delete;
    int chmod(int fd, mode_t) const override { return FileCalls::chmod(fd, 0777); }
};

// Where chmod is refused or does nothing, settings.json is written as a
// shortcut file is, but secrets.json, owner-only or not written, keeps its
// earlier text and fails naming the file and why.
TEST(RefusedCalls, SecretsAreNeverWrittenWithoutTheirMode) {
    std::vector<std::pair<int, std::string>> cases;
    for (int err : kRefusals) cases.emplace_back(err, ": " + sys_error_text(err));
    cases.emplace_back(0, " (it would have mode 0777)");
    for (const auto& [err, why] : cases) {
        SCOPED_TRACE(why);
        TempDir config;
        ASSERT_EQ(error_text(write_secure_variables(config.path(), {{"k", "old"}})), std::nullopt);
        ASSERT_EQ(error_text(write_vault_setting(config.path(), "/old")), std::nullopt);
        std::optional<RefusingCalls> refusing;
        std::optional<ModesIgnored> ignoring;
        if (err != 0)
            refusing.emplace(FileCall::chmod, err);
        else
            ignoring.emplace();
        EXPECT_EQ(error_text(write_secure_variables(config.path(), {{"k", "new"}})),
                  "failed to save secure variables: cannot write " + (config / "secrets.json") +
                      ": the file system there cannot make it owner-only" + why);
        EXPECT_EQ(load_secure_variables(config.path()), (std::map<std::string, std::string>{{"k", "old"}}));
        EXPECT_EQ(error_text(write_vault_setting(config.path(), "/new")), std::nullopt);
        EXPECT_EQ(read_vault_setting(config.path()), "/new");
        EXPECT_EQ(names_below(config.path()), (std::vector<std::string>{"secrets.json", "settings.json"}));
    }
}

}  // namespace
