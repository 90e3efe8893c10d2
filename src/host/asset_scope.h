// The asset protocol's file access: a local file is served only when its
// canonical path lies inside the configured scope ("$HOME/**") and it is a
// regular file. ".." and symbolic links are resolved before the check, and the
// opened descriptor is checked again, so neither can lead out of the scope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

enum class AssetStatus { ok, not_found, forbidden };

struct ScopedFile {
    AssetStatus status = AssetStatus::not_found;
    int fd = -1;             // owned by the caller when status is ok
    std::uint64_t size = 0;
    std::string path;        // canonical
};

// Percent-decodes a URL path segment; nullopt for a bad escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

// The asset address of an absolute path, as the page's bridge builds it.
std::string asset_url(std::string_view path);

// The absolute path named by an asset address ("asset://localhost/<encoded>"),
// nullopt when it names none.
std::optional<std::string> asset_path_from_url(std::string_view url);

// The asset path that an address of the app's own page names: the part after
// the origin with its leading "/", query and fragment dropped, percent-decoded
// ("tavrin://localhost/a%20b.js?v=1" gives "/a b.js"). nullopt for another
// origin or a bad escape.
std::optional<std::string> app_asset_path_from_url(std::string_view url);

// Opens `path` for reading when the scope allows it. `home` expands "$HOME".
ScopedFile open_scoped_file(const std::string& path, const std::vector<std::string>& scope,
                            const std::string& home);

// HOME when set and not empty, else the password database's entry; may be empty.
std::string home_directory();

}  // namespace tavrin
