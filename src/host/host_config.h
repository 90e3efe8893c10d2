// The host configuration: application record, window, content security
// policy, asset protocol scope, capabilities and the embedded asset table.
// Fixed at build time (config/host.json and ui/, packed by tools/); built once
// at start-up and never changed afterwards.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "host/asset_table.h"

namespace tavrin {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 0, height = 0, min_width = 0, min_height = 0;
};

struct HostConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
    WindowConfig window;
    // Directive name and its sources, in policy order.
    std::vector<std::pair<std::string, std::vector<std::string>>> csp;
    bool asset_protocol = false;
    std::vector<std::string> asset_scope;  // "$HOME/**"
    // Window label -> host commands its page may call ("dialog:open").
    std::map<std::string, std::set<std::string>> permissions;
    std::vector<EmbeddedPage> pages;
    AssetTable assets{std::span<const EmbeddedAsset>{}};
    std::span<const unsigned char> icon_png;

    // The policy served with a page: the configured directives, then a
    // script-src that admits the origin and the page's own inline scripts.
    std::string content_security_policy(std::string_view page_path) const;
    bool allows(std::string_view window_label, std::string_view command) const;
};

// Reads the configuration from its JSON text and the given tables.
Result<HostConfig> parse_host_config(std::string_view json_text, std::span<const EmbeddedAsset> assets,
                                     std::span<const EmbeddedPage> pages, std::span<const unsigned char> icon);

// The configuration compiled into this executable.
Result<HostConfig> build_host_config();

}  // namespace tavrin
