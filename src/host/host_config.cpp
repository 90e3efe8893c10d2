/*
 * Reads the host configuration from its JSON text and answers policy and permission questions from
 * it. The member, text, number and texts helpers throw runtime_error with a message naming what
 * was wrong, and parse_host_config turns any std::exception into a failed Result, so the first
 * problem found ends the parse. content_security_policy builds a page's policy from the csp
 * directives and that page's hashes; allows looks a command up in the permissions gathered from
 * the capabilities.
 */
#include "host/host_config.h"

#include <exception>

#include <nlohmann/json.hpp>

namespace tavrin {

namespace {

using nlohmann::ordered_json;

// A non-object parent is reported as the missing key, e.g. a `package` that is a string fails with
// "missing `name`".
const ordered_json& member(const ordered_json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) throw std::runtime_error(std::string("missing `") + key + "`");
    return obj.at(key);
}

std::string text(const ordered_json& obj, const char* key) {
    const auto& v = member(obj, key);
    if (!v.is_string()) throw std::runtime_error(std::string("`") + key + "` is not a string");
    return v.get<std::string>();
}

double number(const ordered_json& obj, const char* key) {
    const auto& v = member(obj, key);
    if (!v.is_number()) throw std::runtime_error(std::string("`") + key + "` is not a number");
    // get<double> also reads integers, so a width of 800 becomes 800.0.
    return v.get<double>();
}

std::vector<std::string> texts(const ordered_json& v) {
    if (!v.is_array()) throw std::runtime_error("expected a list of strings");
    std::vector<std::string> out;
    for (const auto& s : v) {
        if (!s.is_string()) throw std::runtime_error("expected a list of strings");
        out.push_back(s.get<std::string>());
    }
    return out;
}

}  // namespace

std::string HostConfig::content_security_policy(std::string_view page_path) const {
    std::string out;
    std::vector<std::string> script_src;
    // Each directive is written as its name and sources, separated by "; "; default-src's sources
    // are kept to open the script-src added below.
    for (const auto& [name, sources] : csp) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) out += " " + s;
        if (name == "default-src") script_src = sources;
    }
    std::vector<std::string_view> hashes;
    // When several pages share the path, the last one's hashes are used.
    for (const auto& p : pages)
        if (p.path == page_path) hashes.assign(p.hashes.begin(), p.hashes.end());
    // E.g. directives default-src 'self' and img-src data: with a page hash H give "default-src
    // 'self'; img-src data:; script-src 'self' H"; with no hashes the string ends after img-src
    // data:.
    if (hashes.empty()) return out;
    // Hashes go into their own script-src so they reach scripts only.
    out += "; script-src";
    for (const auto& s : script_src) out += " " + s;
    for (auto h : hashes) out += " " + std::string(h);
    return out;
}

bool HostConfig::allows(std::string_view window_label, std::string_view command) const {
    auto it = permissions.find(std::string(window_label));
    // An unknown window label answers false just as an unknown command does.
    return it != permissions.end() && it->second.count(std::string(command)) > 0;
}

Result<HostConfig> parse_host_config(std::string_view json_text, std::span<const EmbeddedAsset> assets,
                                     std::span<const EmbeddedPage> pages, std::span<const unsigned char> icon) {
    try {
        const auto root = ordered_json::parse(json_text);
        HostConfig c;
        c.product_name = text(root, "productName");
        c.version = text(root, "version");
        c.identifier = text(root, "identifier");
        const auto& pkg = member(root, "package");
        c.package_name = text(pkg, "name");
        c.description = text(pkg, "description");

        const auto& windows = member(root, "windows");
        if (!windows.is_array() || windows.size() != 1) throw std::runtime_error("expected exactly one window");
        const auto& w = windows[0];
        // The values follow WindowConfig's member order: label, url, title, width, height,
        // min_width, min_height.
        c.window = {text(w, "label"),        text(w, "url"),          text(w, "title"),
                    number(w, "width"),      number(w, "height"),     number(w, "minWidth"),
                    number(w, "minHeight")};

        const auto& security = member(root, "security");
        for (const auto& d : member(security, "csp")) {
            if (!d.is_array() || d.size() != 2 || !d[0].is_string())
                throw std::runtime_error("a csp directive is [name, [sources]]");
            // texts checks that the second element is a list of strings.
            c.csp.emplace_back(d[0].get<std::string>(), texts(d[1]));
        }
        const auto& asset = member(security, "assetProtocol");
        const auto& enable = member(asset, "enable");
        if (!enable.is_boolean()) throw std::runtime_error("`enable` is not a boolean");
        c.asset_protocol = enable.get<bool>();
        c.asset_scope = texts(member(asset, "scope"));

        // Capabilities naming the same window add up: its set is the union of all their
        // permissions.
        for (const auto& cap : member(root, "capabilities")) {
            const auto perms = texts(member(cap, "permissions"));
            for (const auto& label : texts(member(cap, "windows")))
                c.permissions[label].insert(perms.begin(), perms.end());
        }
        c.pages.assign(pages.begin(), pages.end());
        c.assets = AssetTable(assets);
        c.icon_png = icon;
        // The window's url is looked up with a leading slash, e.g. "index.html" as "/index.html".
        const std::string start = "/" + c.window.url;
        if (!c.assets.find(start)) throw std::runtime_error("the window's page " + start + " is not embedded");
        return c;
    } catch (const std::exception& e) {
        // JSON syntax errors from nlohmann derive from std::exception too, so they also come back
        // as a failure with their message.
        return fail(e.what());
    }
}

Result<HostConfig> build_host_config() {
    return parse_host_config(embedded::host_config_json(), embedded::assets(), embedded::pages(),
                             embedded::window_icon_png());
}

}  // namespace tavrin
