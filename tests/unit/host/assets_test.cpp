/*
 * Checks the embedded asset table and the host configuration against the files on disk. Each asset
 * record holds a Brotli stream and the size it should decode to, built here by the local compress
 * helper. The tests expect AssetTable::serve to return a body and media type only for an exact
 * path whose stream decodes to that size. They also compare the generated table with every file
 * under ui, and check build_host_config's fields, policy, grants and parse errors.
 */
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "host/asset_table.h"
#include "host/host_config.h"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

// Two parent_path steps up from the test-data path; both ui and config/host.json are found
// relative to this root.
const fs::path kRoot = fs::path(TAVRIN_TEST_DATA).parent_path().parent_path();
const fs::path kUi = kRoot / "ui";

// Binary mode keeps bytes unchanged so they compare exactly with a served body; a file that cannot
// be opened yields an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string compress(const std::string& raw) {
    // n is in-out: it enters as the buffer size, worst case plus 16 bytes of headroom, and the
    // encoder sets it to the bytes written, so the later resize trims to the real stream.
    std::size_t n = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
    std::string out(n, '\0');
    // EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const uint8_t*>(raw.data()), &n,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(n);
    return out;
}

}  // namespace

// Case of the extension does not matter (.JPG), names with no extension or only a leading dot are
// plain text, and a double extension like .tar.gz gets the generic binary type.
TEST(Assets, MediaTypesByExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/modules/home.js", "text/javascript; charset=utf-8"},
        {"/vendor/vokit/css/base.css", "text/css; charset=utf-8"},
        {"/vendor/vokit/package.json", "application/json"},
        {"/vendor/vokit/CHANGELOG.md", "text/markdown; charset=utf-8"},
        {"/vendor/vokit/LICENSE", "text/plain; charset=utf-8"},
        {"/vendor/vokit/fonts/OFL.txt", "text/plain; charset=utf-8"},
        {"/vendor/vokit/fonts/Inter-Bold.ttf", "font/ttf"},
        {"/logo.png", "image/png"},
        {"/home/u/Photo.JPG", "image/jpeg"},
        {"/home/u/.bashrc", "text/plain; charset=utf-8"},
        {"/home/u/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type_for(c.path), c.type) << c.path;
}

// The wrong-size record claims one byte more than its stream yields and the cut record keeps half
// the stream, so both are refused. Lookup is exact: no leading slash, a trailing slash, other
// case, root and empty all miss.
TEST(Assets, ServesByExactPathAndRejectsDamagedRecords) {
    const std::string page = "<!DOCTYPE html><p>hi</p>", packed = compress(page);
    const auto* data = reinterpret_cast<const unsigned char*>(packed.data());
    const EmbeddedAsset records[] = {
        {"/index.html", data, packed.size(), page.size()},
        {"/short.html", data, packed.size(), page.size() + 1},   // wrong size
        {"/cut.html", data, packed.size() / 2, page.size()},      // truncated stream
    };
    AssetTable table(records);
    auto served = table.serve("/index.html");
    ASSERT_TRUE(served);
    ASSERT_TRUE(served->body);
    EXPECT_EQ(*served->body, page);
    EXPECT_EQ(served->media_type, "text/html; charset=utf-8");
    for (const char* p : {"/short.html", "/cut.html", "index.html", "/index.html/", "/INDEX.html", "/", ""})
        EXPECT_FALSE(table.serve(p)) << p;
}

// A copied table shares the decompressed bodies: decompress_all on the copy, racing a serve on the
// original, must leave every serve holding the same buffer, and the damaged record stays refused
// in both.
TEST(Assets, DecompressesEachRecordOnceForTheTableAndItsCopies) {
    const std::string page = "<!DOCTYPE html><p>hi</p>", packed = compress(page);
    const auto* data = reinterpret_cast<const unsigned char*>(packed.data());
    const EmbeddedAsset records[] = {
        {"/index.html", data, packed.size(), page.size()},
        {"/cut.html", data, packed.size() / 2, page.size()},
    };
    const AssetTable table(records);
    const AssetTable copy = table;
    // A warm-up on another thread while requests come in: every answer is the one decompressed copy.
    std::thread warm([&] { copy.decompress_all(); });
    auto first = table.serve("/index.html");
    warm.join();
    auto again = table.serve("/index.html");
    auto from_copy = copy.serve("/index.html");
    ASSERT_TRUE(first && again && from_copy);
    EXPECT_EQ(*first->body, page);
    EXPECT_EQ(again->body.get(), first->body.get());
    EXPECT_EQ(from_copy->body.get(), first->body.get());
    EXPECT_FALSE(table.serve("/cut.html"));
    EXPECT_FALSE(copy.serve("/cut.html"));
}

// Each file becomes "/" plus its forward-slash relative path, the form records use; the sets must
// match exactly, so a stale or absent embedded file fails.
TEST(Assets, EmbeddedTableHoldsEveryFrontEndFileDecompressed) {
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(kUi))
        if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), kUi).generic_string());
    std::set<std::string> embedded_paths;
    AssetTable table(embedded::assets());
    for (const auto& r : embedded::assets()) {
        embedded_paths.insert(std::string(r.path));
        auto served = table.serve(r.path);
        ASSERT_TRUE(served) << r.path;
        // substr(1) drops the leading slash; joining an absolute path with / would replace kUi
        // instead of appending to it.
        EXPECT_EQ(*served->body, read(kUi / std::string(r.path).substr(1))) << r.path;
    }
    EXPECT_EQ(embedded_paths, on_disk);
}

TEST(HostConfig, BuiltFromTheEmbeddedConfiguration) {
    auto config = build_host_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->product_name, "Tavrin");
    EXPECT_EQ(config->version, "0.1.0");
    EXPECT_EQ(config->package_name, "tavrin");
    EXPECT_EQ(config->window.label, "main");
    EXPECT_EQ(config->window.url, "index.html");
    EXPECT_EQ(config->window.title, "Tavrin");
    EXPECT_EQ(config->window.width, 1200.0);
    EXPECT_EQ(config->window.height, 800.0);
    EXPECT_EQ(config->window.min_width, 900.0);
    EXPECT_EQ(config->window.min_height, 600.0);
    EXPECT_TRUE(config->asset_protocol);
    EXPECT_EQ(config->asset_scope, std::vector<std::string>{"$HOME/**"});
    // The icon is a 32 by 32 RGBA PNG.
    ASSERT_GE(config->icon_png.size(), 26u);
    const auto* png = config->icon_png.data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png) + 12, 4), "IHDR");
    EXPECT_EQ(png[19], 32);
    EXPECT_EQ(png[23], 32);
    EXPECT_EQ(png[25], 6);  // colour type RGBA
}

// Only the window's page gets a script-src of 'self' plus its one sha256 hash appended; any other
// path gets the base policy alone.
TEST(HostConfig, PolicyAddsThePageHashesInTheirOwnScriptSource) {
    auto config = build_host_config();
    ASSERT_TRUE(config);
    const std::string base =
        "default-src 'self'; img-src 'self' asset: http://asset.localhost https: data:; "
        "style-src 'self' 'unsafe-inline'; font-src 'self'";
    ASSERT_EQ(config->pages.size(), 1u);
    ASSERT_EQ(config->pages[0].hashes.size(), 1u);
    const std::string hash(config->pages[0].hashes[0]);
    EXPECT_EQ(hash.rfind("'sha256-", 0), 0u);
    EXPECT_EQ(config->content_security_policy("/index.html"), base + "; script-src 'self' " + hash);
    EXPECT_EQ(config->content_security_policy("/other.html"), base);
}

// Grants are per window label and match the exact command text, so a trailing space or an
// ungranted command is refused even on main.
TEST(HostConfig, CapabilityGrantsTheKitsHostCommandsToMainOnly) {
    auto config = build_host_config();
    ASSERT_TRUE(config);
    for (const char* cmd : {"app:version", "event:listen", "event:unlisten", "dialog:open"}) {
        EXPECT_TRUE(config->allows("main", cmd)) << cmd;
        EXPECT_FALSE(config->allows("other", cmd)) << cmd;
    }
    for (const char* cmd : {"dialog:save", "window:close", "app:version "}) EXPECT_FALSE(config->allows("main", cmd));
}

// The records must contain the window's page; the minimal one holds a one-byte page. Errors name
// the problem: bad JSON, a page not embedded, or a missing version.
TEST(HostConfig, ReportsWhatIsWrong) {
    const std::string page = "x", packed = compress(page);
    const EmbeddedAsset records[] = {
        {"/index.html", reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), 1}};
    auto text = read(kRoot / "config" / "host.json");
    ASSERT_TRUE(parse_host_config(text, records, {}, {}));
    EXPECT_EQ(parse_host_config("{", records, {}, {}).ok(), false);
    auto no_page = parse_host_config(text, {}, {}, {});
    ASSERT_FALSE(no_page);
    EXPECT_EQ(no_page.error(), "the window's page /index.html is not embedded");
    auto missing = parse_host_config(R"({"productName":"Tavrin"})", records, {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing `version`");
}
