/*
 * Serves embedded, Brotli-compressed assets by path. `find` scans the record span for an exact
 * path match. `decoded` inflates a record into a shared string at most once per slot. `serve`
 * pairs that body with a media type chosen from the file name's extension. Each slot in decoded_
 * is indexed like records_, so the two share length and order. A record whose decoding fails keeps
 * a null body and is not served.
 */
#include "host/asset_table.h"

#include <brotli/decode.h>

namespace tavrin {

std::string_view media_type_for(std::string_view path) {
    struct Entry {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".md", "text/markdown; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".bmp", "image/bmp"},
        {".ico", "image/x-icon"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
    };
    // Only the last path segment counts, so a dot in a folder name is ignored: for
    // "docs/v1.2/README.MD" the name is "README.MD", and its extension ".MD", lowercased to ".md",
    // gives text/markdown.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // Files without an extension (LICENSE) are text.
    if (dot == std::string_view::npos || dot == 0) return "text/plain; charset=utf-8";
    // Lowercasing is ASCII only. An extension not in kTypes, such as ".gz" from "a.tar.gz", falls
    // through to application/octet-stream.
    std::string ext(name.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& e : kTypes)
        if (e.ext == ext) return e.type;
    return "application/octet-stream";
}

bool brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size, std::string& out) {
    // BrotliDecoderDecompress reads decoded as the space available and writes back the bytes
    // produced, so a stream that decodes short also fails, with decoded < raw_size, and out is
    // left empty.
    out.assign(raw_size, '\0');
    std::size_t decoded = raw_size;
    // A buffer of exactly raw_size also rejects a stream that decodes to more.
    const auto rc = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != raw_size) {
        out.clear();
        return false;
    }
    return true;
}

AssetTable::AssetTable(std::span<const EmbeddedAsset> records)
    : records_(records), decoded_(new Decoded[records.size()]) {}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    for (const auto& r : records_)
        if (r.path == path) return &r;
    return nullptr;
}

const std::shared_ptr<const std::string>& AssetTable::decoded(std::size_t index) const {
    Decoded& slot = decoded_.get()[index];
    // call_once makes concurrent callers of the same index wait for one decode. A failed decode
    // still completes the once, so later calls get the same null body without retrying.
    std::call_once(slot.once, [&] {
        const EmbeddedAsset& r = records_[index];
        auto body = std::make_shared<std::string>();
        if (brotli_decompress(r.data, r.size, r.raw_size, *body)) slot.body = std::move(body);
    });
    return slot.body;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view path) const {
    const EmbeddedAsset* r = find(path);
    if (!r) return std::nullopt;
    // find returns a pointer into records_, so its distance from data() is the record's index into
    // decoded_.
    const auto& body = decoded(static_cast<std::size_t>(r - records_.data()));
    if (!body) return std::nullopt;
    return ServedAsset{body, media_type_for(r->path)};
}

void AssetTable::decompress_all() const {
    // Decoding every record here moves the cost, and any failures, ahead of the first serve call;
    // slots already decoded are not redone.
    for (std::size_t i = 0; i < records_.size(); ++i) decoded(i);
}

}  // namespace tavrin
