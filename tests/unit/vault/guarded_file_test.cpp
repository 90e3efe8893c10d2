// The guarded writes on their own: the plain replacing write's modes and names.
#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/sys_error.h"
#include "support/temp_dir.h"
#include "vault/guarded_file.h"

namespace {

using namespace tavrin;

class FsTest : public ::testing::Test {
protected:
    tavrin::testing::TempDir tmp{"tavrin-fs"};
    std::string dir = tmp.path();
};

// The errno of a failed operation, 0 for success.
int errno_of(const tavrin::Status& st) { return st ? 0 : st.error_errno(); }

TEST_F(FsTest, AtomicWriteReplacesWholeAndKeepsModes) {
    mode_t old = umask(022);
    std::string p = dir + "/a.tv";
    ASSERT_EQ(errno_of(write_file_atomic(p, "one")), 0);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    chmod(p.c_str(), 0640);
    ASSERT_EQ(errno_of(write_file_atomic(p, "two")), 0);
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    auto content = read_file(p);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, "two");

    std::string secret = dir + "/secrets.json";
    ASSERT_EQ(errno_of(write_file_atomic(secret, "{}", 0600, true)), 0);
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Nothing but the target is left behind.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2);  // checked before the long-name writes below
    EXPECT_EQ(errno_of(write_file_atomic(dir + "/missing/a.tv", "x")), ENOENT);
    // The temporary name stays short: a target name near the limit still works.
    EXPECT_EQ(errno_of(write_file_atomic(dir + "/" + std::string(250, 'n') + ".tv", "x")), 0);
    EXPECT_EQ(errno_of(write_file_atomic(dir + "/" + std::string(256, 'n'), "x")), ENAMETOOLONG);
    umask(old);
}

// Callers prefix the failure's text with their own words.
TEST_F(FsTest, AtomicWriteFailureCarriesTheSystemTextOfItsErrno) {
    const tavrin::Status st = write_file_atomic(dir + "/missing/x", "x");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), tavrin::sys_error_text(st.error_errno()));
}

}  // namespace
