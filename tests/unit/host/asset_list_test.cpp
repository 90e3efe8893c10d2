/*
 * Checks that three views of the front end agree: the ui folder beside the test data, the embedded
 * asset table and the reference set kFrontEnd. The differences helper reports each path missing
 * from or extra to that set. Paths are written with a leading slash and forward slashes, the form
 * that embedded::assets() entries are compared in. A last test reads the logo's PNG header to
 * check its pixel size.
 */
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/asset_table.h"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

// The ui folder is taken as two levels above TAVRIN_TEST_DATA. Moving either directory breaks the
// disk-based tests here.
const fs::path kUi = fs::path(TAVRIN_TEST_DATA).parent_path().parent_path() / "ui";

// The front end the executable ships: these files and no others.
const std::set<std::string> kFrontEnd = {
    "/index.html", "/app.js", "/app.css", "/logo.png",
    "/modules/home.js", "/modules/editor.js", "/modules/gallery.js", "/modules/about.js", "/modules/actions.js",
    "/vendor/vokit/index.js", "/vendor/vokit/bridge.js", "/vendor/vokit/store.js", "/vendor/vokit/dom.js",
    "/vendor/vokit/icons.js", "/vendor/vokit/theme.js", "/vendor/vokit/package.json", "/vendor/vokit/CHANGELOG.md",
    "/vendor/vokit/LICENSE",
    "/vendor/vokit/shell/shell.js", "/vendor/vokit/shell/views.js", "/vendor/vokit/shell/sidebar.js",
    "/vendor/vokit/shell/header.js", "/vendor/vokit/shell/search.js", "/vendor/vokit/shell/console.js",
    "/vendor/vokit/shell/statusbar.js",
    "/vendor/vokit/components/modal.js", "/vendor/vokit/components/toast.js", "/vendor/vokit/components/menu.js",
    "/vendor/vokit/components/splitter.js", "/vendor/vokit/components/tabs.js",
    "/vendor/vokit/components/settings.js", "/vendor/vokit/components/palette.js",
    "/vendor/vokit/css/vokit.css", "/vendor/vokit/css/tokens.css", "/vendor/vokit/css/base.css",
    "/vendor/vokit/css/components.css",
    "/vendor/vokit/fonts/Inter-Regular.ttf", "/vendor/vokit/fonts/Inter-SemiBold.ttf",
    "/vendor/vokit/fonts/Inter-Bold.ttf", "/vendor/vokit/fonts/Nunito-Regular.ttf",
    "/vendor/vokit/fonts/Nunito-SemiBold.ttf", "/vendor/vokit/fonts/Nunito-Bold.ttf",
    "/vendor/vokit/fonts/Nunito-ExtraBold.ttf", "/vendor/vokit/fonts/OFL.txt",
};

// Lists each reference path absent from got, then each path in got absent from the reference, one
// per line. An empty string means the sets match.
std::string differences(const std::set<std::string>& got) {
    std::string out;
    for (const auto& p : kFrontEnd)
        if (!got.count(p)) out += "\n  missing " + p;
    for (const auto& p : got)
        if (!kFrontEnd.count(p)) out += "\n  extra " + p;
    return out;
}

}  // namespace

// Guards the list itself: adding or removing a shipped file needs both the set and this count
// changed.
TEST(FrontEndFiles, TheListHoldsFortyFourFiles) { EXPECT_EQ(kFrontEnd.size(), 44u); }

// Directories are skipped, and each file path is made relative to ui in generic form with a
// leading slash. This way it compares equal to kFrontEnd entries on any platform.
TEST(FrontEndFiles, UiFolderHoldsExactlyTheShippedFiles) {
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(kUi))
        if (!e.is_directory()) on_disk.insert("/" + fs::relative(e.path(), kUi).generic_string());
    const std::string diff = differences(on_disk);
    EXPECT_TRUE(diff.empty()) << "ui/ against the shipped list:" << diff;
}

TEST(FrontEndFiles, EmbeddedTableHoldsExactlyTheShippedFiles) {
    std::set<std::string> embedded_paths;
    for (const auto& r : embedded::assets()) embedded_paths.insert(std::string(r.path));
    // Inserting into a set hides duplicates, so this size comparison is what catches a path
    // embedded twice.
    EXPECT_EQ(embedded::assets().size(), embedded_paths.size()) << "a path is embedded twice";
    const std::string diff = differences(embedded_paths);
    EXPECT_TRUE(diff.empty()) << "the embedded table against the shipped list:" << diff;
}

// Checks the PNG signature and the IHDR chunk type. Width and height are the big-endian 32-bit
// values at offsets 16 and 20.
TEST(FrontEndFiles, LogoIsA1024SquarePng) {
    std::ifstream in(kUi / "logo.png", std::ios::binary);
    std::string head(26, '\0');
    ASSERT_TRUE(in.read(head.data(), head.size()));
    EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(head.substr(12, 4), "IHDR");
    // The unsigned char casts stop bytes above 0x7F from sign-extending before they are shifted.
    auto be32 = [&](int at) {
        return (unsigned char)head[at] << 24 | (unsigned char)head[at + 1] << 16 | (unsigned char)head[at + 2] << 8 |
               (unsigned char)head[at + 3];
    };
    EXPECT_EQ(be32(16), 1024u);
    EXPECT_EQ(be32(20), 1024u);
}
