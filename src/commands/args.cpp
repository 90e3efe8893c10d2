/*
 * Looks up one key of a command's JSON arguments and runs a reader over it, turning each failure
 * into the page's error text; Args keeps only a reference to the JSON, which must outlive it.
 */
#include "commands/args.h"

namespace tavrin {

Args::Args(std::string_view command, const nlohmann::json& object) : command_(command), object_(object) {}

const nlohmann::json* Args::find(std::string_view key) const {
    // Arguments that are not an object count as having no keys, so every read reports the key
    // missing.
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

Status Args::read(std::string_view key, const json::ElementFn& reader) const {
    return read(key, nullptr, reader);
}

Status Args::read(std::string_view key, const std::function<Status(const nlohmann::json&)>& check,
                  const json::ElementFn& reader) const {
    const nlohmann::json* v = find(key);
    if (!v) return fail("command " + command_ + " missing required key " + std::string(key));
    Status st = check ? check(*v) : Status{};
    if (st) st = json::read_value(*v, reader);
    if (!st) return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + st.error());
    return {};
}

Status Args::string(std::string_view key, std::string& out) const {
    return read(key, [&](json::Reader& r) { return r.string(out); });
}

}  // namespace tavrin
