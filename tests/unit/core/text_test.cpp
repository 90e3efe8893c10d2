/*
 * Tests the UTF-8 helpers, full Unicode case mapping, white-space trimming, system error texts,
 * and the errors of the file functions. A failed file operation carries its errno, and its text is
 * exactly sys_error_text of that errno. Each file test works in a fresh TempDir.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "core/fs.h"
#include "core/sys_error.h"
#include "core/unicode_case.h"
#include "core/utf8.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;

TEST(Utf8, Validation) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80"));
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
    // Each bad text breaks one rule: a byte that never begins a sequence, an overlong encoding, an
    // encoded surrogate, a truncated sequence, a code point above U+10FFFF, and a lone
    // continuation byte.
    for (std::string bad : {"\xFF", "\xC0\x80", "\xED\xA0\x80", "\xE2\x80", "\xF4\x90\x80\x80", "\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad.size();
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
    struct C {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // A truncated sequence that is a valid prefix counts as one unit, while bytes that no valid
    // sequence could continue each get their own replacement.
    for (const auto& c : std::vector<C>{{"ok", "ok"},
                                        {"a\xFF" "b", "a" + r + "b"},
                                        {"\xE2\x80" "x", r + "x"},  // truncated sequence: one
                                        {"\xC0\x80", r + r},         // overlong: two
                                        {"\xED\xA0\x80", r + r + r},  // surrogate: three
                                        {"\xF0\x9F\x98", r}}) {
        EXPECT_EQ(lossy_utf8(c.in), c.out);
    }
}

// Full mappings in the root locale, whatever the process locale says.
TEST(UnicodeCase, FullMappingsInTheRootLocale) {
    struct C {
        std::string in, upper, lower;
    };
    for (const auto& c : std::vector<C>{
             {"", "", ""},
             {"stra\u00dfe", "STRASSE", "stra\u00dfe"},
             {"i\u0131 \u0130", "II \u0130", "i\u0131 i\u0307"},  // no Turkish rules
             {"\u039f\u0394\u039f\u03a3 \u03a3", "\u039f\u0394\u039f\u03a3 \u03a3", "\u03bf\u03b4\u03bf\u03c2 \u03c3"},
             {"a\xff b", "A\uFFFD B", "a\uFFFD b"},  // invalid bytes replaced, never a failure
         }) {
        EXPECT_EQ(to_upper_full(c.in), c.upper) << c.in;
        EXPECT_EQ(to_lower_full(c.in), c.lower) << c.in;
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    // Unicode white space at either end is removed, multi-byte characters included, while the
    // space inside is kept.
    EXPECT_EQ(trim_white_space(" \t\n\xC2\xA0\xE3\x80\x80 a b \xE2\x80\xA8\r"), "a b");
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // ZWSP is not white space
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space_start("  a "), "a ");
    EXPECT_EQ(trim_white_space_end("  a "), "  a");
    // One ASCII, one two-byte and one four-byte character make three code points, not seven bytes.
    EXPECT_EQ(code_point_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(SysError, TextAndNumber) {
    // The number in parentheses is the raw errno value.
    EXPECT_EQ(sys_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(sys_error_text(ENOTDIR), "Not a directory (os error 20)");
}

class FsTest : public ::testing::Test {
protected:
    tavrin::testing::TempDir tmp{"tavrin-fs"};
    std::string dir = tmp.path();
};

// The errno of a failed operation, 0 for success.
int errno_of(const tavrin::Status& st) { return st ? 0 : st.error_errno(); }

TEST_F(FsTest, MakeDirsReportsTheRightErrno) {
    // An existing folder is no error, with or without a trailing slash. A file at the path gives
    // EEXIST, a file as a parent gives ENOTDIR, an empty path gives ENOENT, and an embedded NUL
    // gives EINVAL.
    EXPECT_EQ(errno_of(make_dirs(dir + "/a/b/c")), 0);
    EXPECT_EQ(errno_of(make_dirs(dir + "/a/b/c")), 0);
    EXPECT_EQ(errno_of(make_dirs(dir + "/a/b/c/")), 0);
    ASSERT_EQ(errno_of(write_file(dir + "/file", "x")), 0);
    EXPECT_EQ(errno_of(make_dirs(dir + "/file")), EEXIST);
    EXPECT_EQ(errno_of(make_dirs(dir + "/file/sub")), ENOTDIR);
    EXPECT_EQ(errno_of(make_dirs("")), ENOENT);
    // The explicit length keeps the NUL inside the string, which a C path would cut short.
    EXPECT_EQ(errno_of(make_dirs(dir + std::string("/x\0y", 4))), EINVAL);
}

TEST_F(FsTest, ReadFileReportsErrno) {
    auto out = read_file(dir + "/nope");
    EXPECT_FALSE(out);
    EXPECT_EQ(out.error_errno(), ENOENT);
    // display_path turns a path's invalid bytes into the replacement character.
    EXPECT_EQ(display_path("a\xFF"), "a\xEF\xBF\xBD");
}

// Callers prefix the failure's text with their own words: it is the plain
// system text of its errno, for every operation.
TEST_F(FsTest, FailuresCarryTheSystemTextOfTheirErrno) {
    ASSERT_TRUE(write_file(dir + "/file", "x"));
    const std::string missing = dir + "/missing/x";
    struct Case {
        const char* label;
        tavrin::Error failure;
    };
    // A success maps to errno 0, so the EXPECT_NE below flags an operation that should have failed
    // but did not.
    auto failure_of = [](const auto& result) { return result.ok() ? tavrin::Error{"ok", 0} : result.failure(); };
    // File descriptor -1 makes write_all fail.
    const Case cases[] = {
        {"read_file", failure_of(read_file(missing))},
        {"make_dirs", failure_of(make_dirs(dir + "/file/sub"))},
        {"write_file", failure_of(write_file(missing, "x"))},
        {"write_all", failure_of(write_all(-1, "x"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NE(c.failure.err, 0);
        EXPECT_EQ(c.failure.text, tavrin::sys_error_text(c.failure.err));
    }
}

}  // namespace
