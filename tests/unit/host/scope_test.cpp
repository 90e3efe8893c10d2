#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/asset_scope.h"

namespace fs = std::filesystem;
using namespace tavrin;

// percent_decode returns an optional. A lone or truncated escape, non-hex digits and an encoded
// NUL all give no value, and lowercase multi-byte escapes decode byte for byte.
TEST(AssetScope, PercentDecoding) {
    EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
    EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
    for (const char* bad : {"%", "%2", "%zz", "a%00b"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

TEST(AssetScope, AddressRoundTrip) {
    // The space, '#', '?' and '%' must all be escaped so none is read as a fragment, query or new
    // escape, and slashes are escaped too, so the whole path sits in one segment.
    const std::string path = "/home/u/My Pictures/a#b?c%d.png";
    const std::string url = asset_url(path);
    EXPECT_EQ(url, "asset://localhost/%2Fhome%2Fu%2FMy%20Pictures%2Fa%23b%3Fc%25d.png");
    EXPECT_EQ(asset_path_from_url(url), path);
    // A trailing query is ignored, so a suffix added to the address still maps back to the same
    // file.
    EXPECT_EQ(asset_path_from_url(url + "?v=1"), path);
    // Each of these is refused: another host, another scheme, a path that is not absolute, an
    // empty path, and an encoded NUL.
    for (const char* bad : {"asset://other/%2Fx", "tavrin://localhost/%2Fx", "asset://localhost/relative",
                            "asset://localhost/", "asset://localhost/%2Fa%00"})
        EXPECT_FALSE(asset_path_from_url(bad)) << bad;
}

// Only the path part is decoded. It is cut at the first literal '?' or '#', so escaped %3F and %23
// stay in the path. Dot segments and doubled slashes pass through unchanged, while scheme and host
// must match exactly, case included.
TEST(AssetScope, AppPageAddresses) {
    const struct {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"tavrin://localhost/", "/"},
        {"tavrin://localhost/index.html", "/index.html"},
        {"tavrin://localhost/assets/app.js?v=2#top", "/assets/app.js"},
        {"tavrin://localhost/a#b?c", "/a"},
        {"tavrin://localhost/?only=query", "/"},
        {"tavrin://localhost/My%20File%2Ejs", "/My File.js"},
        {"tavrin://localhost/what%3F%23.js", "/what?#.js"},  // escaped, they belong to the path
        {"tavrin://localhost/%e2%82%ac", "/\xe2\x82\xac"},
        // Handed on as written: the asset list is what refuses them.
        {"tavrin://localhost/../etc/passwd", "/../etc/passwd"},
        {"tavrin://localhost/%2E%2E%2Fx", "/../x"},
        {"tavrin://localhost//double", "//double"},
        {"tavrin://localhost/%", std::nullopt},
        {"tavrin://localhost/%4", std::nullopt},
        {"tavrin://localhost/%zz.js", std::nullopt},
        {"tavrin://localhost/a%00b", std::nullopt},
        {"tavrin://localhost/ok.js?bad=%zz", "/ok.js"},  // the query is never decoded
        {"tavrin://localhost", std::nullopt},
        {"tavrin://localhostx/index.html", std::nullopt},
        {"tavrin://other/index.html", std::nullopt},
        {"TAVRIN://localhost/index.html", std::nullopt},
        {"asset://localhost/%2Fetc%2Fpasswd", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app_asset_path_from_url(c.url), c.path) << c.url;
}

class ScopedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the template has to be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/tavrin-scope-XXXXXX";
        root_ = mkdtemp(tmpl);
        home_ = root_ / "home";
        fs::create_directories(home_ / "sub");
        std::ofstream(home_ / "in.txt") << "inside";
        std::ofstream(root_ / "out.txt") << "outside";
        fs::create_symlink(root_ / "out.txt", home_ / "link-out.txt");
        fs::create_symlink(home_ / "in.txt", home_ / "sub" / "link-in.txt");
        fs::create_directory_symlink(root_, home_ / "up");
        mkfifo((home_ / "fifo").c_str(), 0600);
    }
    // remove_all deletes symlinks without following them, so the home_/up link back to the root
    // does not send it round the tree again.
    void TearDown() override { fs::remove_all(root_); }

    ScopedFile open(const fs::path& p) { return open_scoped_file(p.string(), {"$HOME/**"}, home_.string()); }

    fs::path root_, home_;
};

// Paths are judged after '..' and symlinks are resolved: a link inside home_ that points out is
// refused, one that points back in is served, and a '..' that stays inside is allowed. Directories
// and the FIFO are refused even inside the scope, and a missing file and a relative path both
// report not_found.
TEST_F(ScopedFiles, ServesOnlyRegularFilesInsideTheScope) {
    struct Case {
        fs::path path;
        AssetStatus want;
    } cases[] = {
        {home_ / "in.txt", AssetStatus::ok},
        {home_ / "sub" / "link-in.txt", AssetStatus::ok},
        {home_ / "sub" / ".." / "in.txt", AssetStatus::ok},
        {home_ / "link-out.txt", AssetStatus::forbidden},
        {home_ / ".." / "out.txt", AssetStatus::forbidden},
        {home_ / "up" / "out.txt", AssetStatus::forbidden},
        {root_ / "out.txt", AssetStatus::forbidden},
        {home_ / "sub", AssetStatus::forbidden},
        {home_, AssetStatus::forbidden},
        {home_ / "fifo", AssetStatus::forbidden},
        {home_ / "missing.txt", AssetStatus::not_found},
        {"relative/in.txt", AssetStatus::not_found},
    };
    for (const auto& c : cases) {
        ScopedFile f = open(c.path);
        EXPECT_EQ(f.status, c.want) << c.path;
        if (f.status == AssetStatus::ok) {
            EXPECT_EQ(f.size, 6u);
            // The zeroed buffer is larger than the six-byte content, so EXPECT_STREQ finds a
            // terminator after the read.
            char buf[8] = {};
            EXPECT_EQ(::read(f.fd, buf, sizeof buf), 6);
            EXPECT_STREQ(buf, "inside");
            ::close(f.fd);
        } else {
            // Every refused or missing file must come back without an open descriptor.
            EXPECT_EQ(f.fd, -1);
        }
    }
}

TEST_F(ScopedFiles, NoHomeMeansNoHomeScope) {
    EXPECT_EQ(open_scoped_file((home_ / "in.txt").string(), {"$HOME/**"}, "").status, AssetStatus::forbidden);
    // The scope's root itself is no file inside it.
    EXPECT_EQ(open_scoped_file((home_ / "in.txt").string(), {(home_ / "in.txt").string()}, "").status,
              AssetStatus::ok);
}
