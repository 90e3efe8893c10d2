// Build-time generator: packs the front end into the executable.
//
//   tavrin_embed_assets <config dir> <ui dir> <out.cpp> <out.bin>
//
// Every regular file below <ui dir> becomes one record, stored brotli-compressed
// in <out.bin> (pulled into the program with .incbin). For every HTML page the
// SHA-256 of each inline script is recorded in the policy's form, so the
// content security policy admits exactly those scripts. The host configuration
// (<config dir>/host.json) is checked and embedded as compact JSON, and the
// window icon it names is embedded as is.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <glib.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

struct Record {
    std::string path;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t raw_size = 0;
};

struct Page {
    std::string path;
    std::vector<std::string> hashes;
};

[[noreturn]] void die(const std::string& msg) {
    std::cerr << "tavrin_embed_assets: " << msg << "\n";
    std::exit(1);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) die("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool is_text(const std::string& ext) {
    static const char* text[] = {".html", ".js", ".css", ".json", ".md", ".txt", ".svg", ""};
    return std::find(std::begin(text), std::end(text), ext) != std::end(text);
}

std::string compress(const std::string& raw, const std::string& ext) {
    std::size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
    if (out_size == 0) out_size = raw.size() + 1024;
    std::string out(out_size, '\0');
    BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
    if (is_text(ext)) mode = BROTLI_MODE_TEXT;
    if (ext == ".ttf" || ext == ".woff" || ext == ".woff2" || ext == ".otf") mode = BROTLI_MODE_FONT;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data())))
        die("brotli failed");
    out.resize(out_size);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string sha256_source(const std::string& text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

// The inline scripts of a page: <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    const std::string low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        std::size_t i = pos + 7;
        if (i < low.size() && low[i] != '>' && !g_ascii_isspace(low[i])) {
            pos = i;
            continue;
        }
        // The end of the start tag, skipping quoted attribute values.
        char quote = 0;
        bool has_src = false;
        std::size_t tag_end = std::string::npos;
        for (; i < low.size(); ++i) {
            char c = low[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                tag_end = i;
                break;
            } else if (low.compare(i, 3, "src") == 0 && g_ascii_isspace(low[i - 1])) {
                std::size_t j = i + 3;
                while (j < low.size() && g_ascii_isspace(low[j])) ++j;
                if (j < low.size() && (low[j] == '=' || low[j] == '>' || low[j] == '/')) has_src = true;
            }
        }
        if (tag_end == std::string::npos) die("unterminated <script> tag");
        std::size_t close = low.find("</script", tag_end + 1);
        if (close == std::string::npos) die("unterminated <script> element");
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return out;
}

// A C string literal; octal escapes cannot run into the next character.
std::string c_literal(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) die("usage: tavrin_embed_assets <config dir> <ui dir> <out.cpp> <out.bin>");
    const fs::path config_dir = argv[1], ui_dir = argv[2], out_cpp = argv[3], out_bin = argv[4];

    // The host configuration must parse and name its window icon.
    nlohmann::ordered_json config;
    try {
        config = nlohmann::ordered_json::parse(read_all(config_dir / "host.json"));
    } catch (const std::exception& e) {
        die(std::string("host.json: ") + e.what());
    }
    if (!config.contains("icon") || !config["icon"].is_string()) die("host.json: no icon");
    const std::string icon = read_all(config_dir / config["icon"].get<std::string>());
    const std::string config_text = config.dump();

    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(ui_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) die("cannot list " + ui_dir.string() + ": " + ec.message());
    std::sort(files.begin(), files.end());

    std::string blob;
    std::vector<Record> records;
    std::vector<Page> pages;
    // Brotli at its best quality is slow on fonts and pictures: one task per file.
    std::vector<std::future<std::pair<std::string, std::string>>> packing;
    for (const auto& file : files)
        packing.push_back(std::async(std::launch::async, [file] {
            std::string raw = read_all(file);
            std::string packed = compress(raw, lower(file.extension().string()));
            return std::make_pair(std::move(raw), std::move(packed));
        }));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        const auto [raw, packed] = packing[i].get();
        const std::string rel = "/" + fs::relative(file, ui_dir).generic_string();
        const std::string ext = lower(file.extension().string());
        while (blob.size() % 16) blob.push_back('\0');
        records.push_back({rel, blob.size(), packed.size(), raw.size()});
        blob += packed;
        if (ext == ".html") {
            Page page{rel, {}};
            for (const auto& script : inline_scripts(raw)) page.hashes.push_back(sha256_source(script));
            pages.push_back(std::move(page));
        }
    }
    const std::size_t icon_offset = [&] {
        while (blob.size() % 16) blob.push_back('\0');
        return blob.size();
    }();
    blob += icon;

    {
        std::ofstream bin(out_bin, std::ios::binary | std::ios::trunc);
        bin.write(blob.data(), static_cast<std::streamsize>(blob.size()));
        if (!bin) die("cannot write " + out_bin.string());
    }

    // A digest of the blob, so the source (and its object) changes with it.
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(blob.data()), static_cast<gssize>(blob.size()));
    const std::string blob_digest = g_checksum_get_string(sum);
    g_checksum_free(sum);

    std::ostringstream cpp;
    cpp << "// Generated by tavrin_embed_assets; do not edit. Blob " << blob_digest << "\n"
        << "#include \"host/asset_table.h\"\n\n"
        << "__asm__(\".section .rodata\\n.balign 16\\n.globl tavrin_embedded_blob\\n"
        << ".hidden tavrin_embedded_blob\\n.type tavrin_embedded_blob, @object\\n"
        << "tavrin_embedded_blob:\\n.incbin \\\"\" " << c_literal(fs::absolute(out_bin).string())
        << " \"\\\"\\n.size tavrin_embedded_blob, .-tavrin_embedded_blob\\n.previous\\n\");\n"
        << "extern \"C\" const unsigned char tavrin_embedded_blob[] __asm__(\"tavrin_embedded_blob\");\n\n"
        << "namespace tavrin::embedded {\nnamespace {\n"
        << "using namespace std::string_view_literals;\n"
        << "const EmbeddedAsset kAssets[] = {\n";
    for (const auto& r : records)
        cpp << "    {" << c_literal(r.path) << "sv, tavrin_embedded_blob + " << r.offset << ", " << r.size << ", "
            << r.raw_size << "},\n";
    if (records.empty()) cpp << "    {\"\"sv, nullptr, 0, 0},\n";
    cpp << "};\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        cpp << "const std::string_view kHashes" << i << "[] = {";
        for (const auto& h : pages[i].hashes) cpp << c_literal(h) << "sv, ";
        cpp << "\"\"sv};\n";
    }
    cpp << "const EmbeddedPage kPages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i)
        cpp << "    {" << c_literal(pages[i].path) << "sv, std::span<const std::string_view>(kHashes" << i << ", "
            << pages[i].hashes.size() << ")},\n";
    if (pages.empty()) cpp << "    {\"\"sv, {}},\n";
    cpp << "};\n"
        << "}  // namespace\n\n"
        << "std::span<const EmbeddedAsset> assets() { return {kAssets, " << records.size() << "}; }\n"
        << "std::span<const EmbeddedPage> pages() { return {kPages, " << pages.size() << "}; }\n"
        << "std::string_view host_config_json() { return " << c_literal(config_text) << "sv; }\n"
        << "std::span<const unsigned char> window_icon_png() { return {tavrin_embedded_blob + " << icon_offset
        << ", " << icon.size() << "}; }\n"
        << "}  // namespace tavrin::embedded\n";

    std::ofstream out(out_cpp, std::ios::binary | std::ios::trunc);
    out << cpp.str();
    if (!out) die("cannot write " + out_cpp.string());
    return 0;
}
