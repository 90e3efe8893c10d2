/*
 * Tests how the vault setting and the secure variables are read from and written to a config
 * folder. It covers round trips, input that reads as unusable, refusing anything that is not a
 * regular file, writes that follow symbolic links to their final target, the errors and leftovers
 * of failed writes, and each file's permission bits. The ConfigFiles tests run with the umask
 * pinned to 022 and restored afterwards, so a file created as 0666 shows up as 0644. Some tests
 * then drop the mask to 0 to see the modes the writers choose on their own.
 */
#include "vault/config_files.h"

#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/sys_error.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::exists;
using tavrin::testing::get;
using tavrin::testing::put;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;

// Keeps only the permission, setuid, setgid and sticky bits, so results compare directly with
// octal modes such as 0644. stat follows links, so a link reports its target's mode, and a path
// stat cannot reach gives 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the umask for one test.
class ConfigFiles : public ::testing::Test {
protected:
    // umask is process-wide and returns the previous mask, which is kept so TearDown can put it
    // back for the tests that follow.
    void SetUp() override { old_mask_ = ::umask(022); }
    void TearDown() override { ::umask(old_mask_); }
    TempDir config;

private:
    mode_t old_mask_ = 0;
};

// Every value must read back exactly as written: UTF-8, quotes, a backslash, a slash, and leading
// or trailing spaces, which the setting keeps rather than trims.
TEST_F(ConfigFiles, VaultSettingRoundTrip) {
    EXPECT_EQ(read_vault_setting(config.path()), std::nullopt);  // no file yet
    for (const std::string vault : {"/v/plain", "/v/caf\xC3\xA9 \"q\"\\/x", "  rel/dir "}) {
        SCOPED_TRACE(vault);
        ASSERT_TRUE(write_vault_setting(config.path(), vault));
        EXPECT_EQ(read_vault_setting(config.path()), vault);
    }
    // Only the last value remains, in a two-space indented JSON object with no trailing newline.
    EXPECT_EQ(get(config / "settings.json"), "{\n  \"vaultDir\": \"  rel/dir \"\n}");
    EXPECT_EQ(mode_of(config / "settings.json"), 0644u);
    // Replacing an existing file keeps its permission bits.
    ::chmod((config / "settings.json").c_str(), 0600);
    ASSERT_TRUE(write_vault_setting(config.path(), "/v/other"));
    EXPECT_EQ(mode_of(config / "settings.json"), 0600u);
}

TEST_F(ConfigFiles, UnusableSettingsReadAsNone) {
    // Each text is unusable: empty, truncated, a number instead of a string, an empty string, or a
    // valid object followed by more text. All of them read as no setting rather than as an error.
    for (const char* text : {"", "{", R"({"vaultDir": 5})", R"({"vaultDir": ""})", R"({"vaultDir": "/a"} x)"}) {
        put(config / "settings.json", text);
        EXPECT_EQ(read_vault_setting(config.path()), std::nullopt) << text;
    }
    fs::remove(config / "settings.json");
    // A directory where the file should be also reads as no setting.
    fs::create_directory(config / "settings.json");
    EXPECT_EQ(read_vault_setting(config.path()), std::nullopt);
}

// Nothing here may open a FIFO for reading: that waits for a writer forever.
TEST_F(ConfigFiles, WhatIsNotARegularFileReadsAsUnusable) {
    fs::create_directory(config / "dir");
    // These two are the targets of the link cases below; the cases that make a FIFO or folder
    // directly use the file names themselves.
    ASSERT_EQ(::mkfifo((config / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases{
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const std::string& p) { fs::create_directory(p); }},
        {"link to a FIFO", [&](const std::string& p) { fs::create_symlink(config / "fifo", p); }},
        {"link to a folder", [&](const std::string& p) { fs::create_symlink("dir", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are made the same kind in each case, so all three readers meet it.
        for (const char* name : {"settings.json", "secrets.json"}) c.make(config / name);
        EXPECT_EQ(read_vault_setting(config.path()), std::nullopt);
        // load_secure_variables falls back to an empty map, while read_secure_variables_to_replace
        // fails with an error naming secrets.json.
        EXPECT_TRUE(load_secure_variables(config.path()).empty());
        auto stored = read_secure_variables_to_replace(config.path());
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), "cannot read " + (config / "secrets.json") + ": not a regular file");
        // fs::remove deletes a link rather than its target, so the shared dir and fifo survive for
        // later cases.
        for (const char* name : {"settings.json", "secrets.json"}) fs::remove(config / name);
    }
}

// Dotfile managers link these files: a write lands at the end of the chain of
// links, which stay; a relative link is read from its own folder.
TEST_F(ConfigFiles, WritesGoThroughLinks) {
    TempDir dots;
    struct Case {
        const char* name;
        std::function<void(const std::string& link)> make;
        std::string target;  // where the file ends up, or the file the error names
        std::string error;   // empty: the write succeeds
    };
    // The system's own text for ENOENT, so the expected message matches the platform's wording.
    const std::string gone = sys_error_text(ENOENT);
    const std::vector<Case> cases{
        {"valid",
         [&](const std::string& l) {
             put(dots / "f", "old");
             fs::create_symlink(dots / "f", l);
         },
         dots / "f", ""},
        {"relative",
         [&](const std::string& l) {
             put(dots / "rel/f", "old");
             // The link text is relative to config, where the link lives, so it resolves only if
             // the writer reads it from the link's folder.
             fs::create_symlink(fs::relative(dots / "rel/f", config.path()), l);
         },
         dots / "rel/f", ""},
        {"chain, its second link relative",
         [&](const std::string& l) {
             put(dots / "chain/f", "old");
             // hop lives in dots and its text chain/f is relative to dots. Resolving it from
             // config would miss the file.
             fs::create_symlink("chain/f", dots / "hop");
             fs::create_symlink(dots / "hop", l);
         },
         dots / "chain/f", ""},
        {"dangling, its folder there", [&](const std::string& l) { fs::create_symlink(dots / "new", l); }, dots / "new",
         ""},
        {"dangling, no folder", [&](const std::string& l) { fs::create_symlink(dots / "none/f", l); }, dots / "none/f",
         "cannot write " + (dots / "none/f") + ": " + gone},
        {"a loop", [&](const std::string& l) { fs::create_symlink(l, l); }, "", "Too many levels of symbolic links"},
    };
    ::umask(0);  // the settings file takes 0666 and the secrets 0600 however wide the mask
    for (const auto& c : cases) {
        for (bool secrets : {false, true}) {
            // Each case runs twice, once through each writer, on the file that writer owns.
            const std::string link = config / (secrets ? "secrets.json" : "settings.json");
            SCOPED_TRACE(std::string(c.name) + ": " + link);
            c.make(link);
            Status st = secrets ? write_secure_variables(config.path(), {{"K", "new"}})
                                : write_vault_setting(config.path(), "/v/new");
            // Whether the write succeeds or fails, the link in config stays a link; only its final
            // target is written.
            EXPECT_TRUE(fs::is_symlink(link));
            if (!c.error.empty()) {
                ASSERT_FALSE(st);
                EXPECT_NE(st.error().find(c.error), std::string::npos) << st.error();
                if (!c.target.empty()) {
                    // A failed write creates nothing at the target. The loop case has no target,
                    // so there is nothing to check.
                    EXPECT_FALSE(exists(c.target));
                }
            } else {
                ASSERT_TRUE(st) << st.error();
                // A successful write leaves a regular file at the end of the chain, not a new
                // link.
                EXPECT_FALSE(fs::is_symlink(c.target));
                if (secrets) {
                    EXPECT_EQ(get(c.target), "{\n  \"K\": \"new\"\n}");
                    EXPECT_EQ(load_secure_variables(config.path()), (std::map<std::string, std::string>{{"K", "new"}}));
                    EXPECT_EQ(mode_of(c.target), 0600u);
                } else {
                    EXPECT_EQ(read_vault_setting(config.path()), "/v/new");
                    EXPECT_EQ(mode_of(c.target), 0666u);
                }
            }
            fs::remove(link);
            // dots is emptied and remade so the next pass starts without files or links from this
            // one.
            fs::remove_all(dots.path());
            fs::create_directory(dots.path());
        }
    }
}

TEST_F(ConfigFiles, WriteFailuresAndWhatTheyLeave) {
    put(config / "file", "x");
    struct Case {
        const char* name;
        std::string dir;
        bool secrets;
        std::string vault;
        std::string error;
        int err;
    };
    // config/file is a regular file, so creating config/file/config fails with ENOTDIR.
    const std::string blocked = config / "file/config";
    const std::vector<Case> cases{
        {"settings: no config folder", blocked, false, "/v",
         "Failed to create config directory: Not a directory (os error 20)", ENOTDIR},
        {"secrets: no config folder", blocked, true, "",
         "Failed to create config directory: Not a directory (os error 20)", ENOTDIR},
        {"settings: path not UTF-8", config / "a", false, "/v/\xFF", "path contains invalid UTF-8 characters", 0},
        {"settings: a folder in the way", config / "b", false, "/v", "Is a directory (os error 21)", EISDIR},
        {"secrets: a folder in the way", config / "b", true, "",
         "failed to save secure variables: cannot write " + (config / "b/secrets.json") +
             ": Is a directory (os error 21)",
         EISDIR},
    };
    // A directory in place of each file makes both writes to config/b fail with EISDIR.
    fs::create_directories(config / "b/settings.json");
    fs::create_directories(config / "b/secrets.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status st = c.secrets ? write_secure_variables(c.dir, {{"K", "v"}}) : write_vault_setting(c.dir, c.vault);
        ASSERT_FALSE(st);
        // Both message and errno are checked. The UTF-8 case carries errno 0, since its error
        // comes from a check, not a system call.
        EXPECT_EQ(st.error(), c.error);
        EXPECT_EQ(st.error_errno(), c.err);
    }
    EXPECT_TRUE(fs::is_directory(config / "a"));  // made before the path was checked
    EXPECT_FALSE(exists(config / "a/settings.json"));
    // Only the two blocking directories remain, so neither failed write left a temporary file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(config / "b"), fs::directory_iterator()), 2);  // no temporaries
}

TEST_F(ConfigFiles, SecretsRoundTripOwnerOnly) {
    // std::map orders keys bytewise, so the file lists A_KEY, then a, then b. The value mixes a
    // quote, a newline and UTF-8 to exercise escaping.
    const std::map<std::string, std::string> vars{{"b", ""}, {"A_KEY", "sk-\"1\"\n\xC3\xA9"}, {"a", "x"}};
    ::umask(0);
    // Neither new nor new/config exists yet, so the writer creates both levels.
    ASSERT_TRUE(write_secure_variables(config / "new/config", vars));
    EXPECT_EQ(load_secure_variables(config / "new/config"), vars);
    // The quote and newline are escaped, while the UTF-8 bytes are written unchanged.
    EXPECT_EQ(get(config / "new/config/secrets.json"),
              "{\n  \"A_KEY\": \"sk-\\\"1\\\"\\n\xC3\xA9\",\n  \"a\": \"x\",\n  \"b\": \"\"\n}");
    // Owner-only even though the umask is 0, unlike the settings file, which takes 0666 under the
    // same mask.
    EXPECT_EQ(mode_of(config / "new/config/secrets.json"), 0600u);
    // A wider file is narrowed by the next write; an empty map leaves "{}".
    ::chmod((config / "new/config/secrets.json").c_str(), 0644);
    ASSERT_TRUE(write_secure_variables(config / "new/config", {}));
    EXPECT_EQ(mode_of(config / "new/config/secrets.json"), 0600u);
    EXPECT_EQ(get(config / "new/config/secrets.json"), "{}");
    EXPECT_TRUE(load_secure_variables(config / "new/config").empty());
}

// Pairs a file text with the map load_secure_variables must return. Any malformed or non-string
// content gives an empty map, never a partial one.
struct SecretsCase {
    const char* name;
    std::string text;
    std::map<std::string, std::string> vars;
};

class SecretsFile : public ::testing::TestWithParam<SecretsCase> {};

TEST_P(SecretsFile, Reads) {
    TempDir config;
    put(config / "secrets.json", GetParam().text);
    EXPECT_EQ(load_secure_variables(config.path()), GetParam().vars);
}

// Each case's name field becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Texts, SecretsFile,
    ::testing::Values(
        SecretsCase{"Object", " {\"OPENAI_KEY\": \"sk-1\", \"b\": \"\"}\n", {{"OPENAI_KEY", "sk-1"}, {"b", ""}}},
        SecretsCase{"EmptyObject", "{}", {}},
        SecretsCase{"RepeatedNameKeepsLast", R"({"k": "1", "k": "2"})", {{"k", "2"}}},
        SecretsCase{"EmptyFile", "", {}},
        SecretsCase{"Array", R"(["k"])", {}},
        SecretsCase{"NumberValue", R"({"k": "1", "n": 5})", {}},
        SecretsCase{"NullValue", R"({"k": null})", {}},
        SecretsCase{"TrailingText", R"({"k": "1"} x)", {}},
        SecretsCase{"Malformed", R"({"k": "1")", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each load reads the file again, so a rewrite between loads shows the new value.
TEST(SecureVariables, MissingFileAndFreshReads) {
    TempDir config;
    EXPECT_TRUE(load_secure_variables(config.path()).empty());
    put(config / "secrets.json", R"({"a": "1"})");
    EXPECT_EQ(load_secure_variables(config.path()).at("a"), "1");
    put(config / "secrets.json", R"({"a": "2"})");
    EXPECT_EQ(load_secure_variables(config.path()).at("a"), "2");
}


}  // namespace
