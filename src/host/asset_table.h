// The front end as embedded in the executable: brotli-compressed files by path,
// the hashes of every page's inline scripts, the host configuration text and
// the window icon. The records are generated at build time (tools/).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin {

struct EmbeddedAsset {
    std::string_view path;        // "/index.html"
    const unsigned char* data;    // brotli stream
    std::size_t size;             // compressed size
    std::size_t raw_size;         // size once decompressed
};

struct EmbeddedPage {
    std::string_view path;                       // "/index.html"
    std::span<const std::string_view> hashes;    // "'sha256-<base64>'" per inline script
};

namespace embedded {
std::span<const EmbeddedAsset> assets();
std::span<const EmbeddedPage> pages();
std::string_view host_config_json();
std::span<const unsigned char> window_icon_png();
}  // namespace embedded

// Media type of a served path by its extension; text types carry the charset.
std::string_view media_type_for(std::string_view path);

struct ServedAsset {
    // Shared with the table: every request for a path gets the same bytes.
    std::shared_ptr<const std::string> body;
    std::string_view media_type;
};

// Looks up assets by exact path and decompresses them. Each record is
// decompressed once, by the first thread that asks for it, and kept: copies
// of a table share what has been decompressed.
class AssetTable {
public:
    explicit AssetTable(std::span<const EmbeddedAsset> records);

    std::size_t size() const { return records_.size(); }
    const EmbeddedAsset* find(std::string_view path) const;
    // nullopt for a path outside the table or a record that does not decompress.
    std::optional<ServedAsset> serve(std::string_view path) const;
    // Decompresses every record not decompressed yet, so that requests made
    // later only look their record up.
    void decompress_all() const;

private:
    struct Decoded {
        std::once_flag once;
        std::shared_ptr<const std::string> body;  // null: not a brotli stream of its size
    };
    const std::shared_ptr<const std::string>& decoded(std::size_t index) const;

    std::span<const EmbeddedAsset> records_;
    std::shared_ptr<Decoded[]> decoded_;
};

// Decompresses a whole brotli stream of known size; false when it is not one.
bool brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size,
                       std::string& out);

}  // namespace tavrin
