#include "engine/placeholders.h"

#include "core/utf8.h"

namespace tavrin {

namespace {

// Plain left-to-right, non-overlapping replace-all; `needle` is never empty here.
// The new length is known before anything is built, so a text that would pass
// the limit is refused without being made.
void replace_all(std::string& text, std::string_view needle, std::string_view with, std::size_t limit) {
    std::size_t pos = text.find(needle);
    if (pos == std::string::npos) return;
    std::size_t size = text.size();
    for (std::size_t at = pos; at != std::string::npos; at = text.find(needle, at + needle.size())) {
        size = size - needle.size() + with.size();
        if (size > limit) throw FillTooLarge(limit);
    }
    std::string out;
    out.reserve(size);
    std::size_t from = 0;
    while (pos != std::string::npos) {
        out.append(text, from, pos - from);
        out.append(with);
        from = pos + needle.size();
        pos = text.find(needle, from);
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

FillTooLarge::FillTooLarge(std::size_t limit) : std::length_error(fill_limit_message(limit)) {}

std::string fill_limit_message(std::size_t limit) {
    return "filling placeholders stopped: the text would pass the run's limit of " + size_text(limit);
}

std::string interpolate(std::string_view text, const RuntimeState& state, std::size_t limit) {
    std::string out(text);
    if (out.find('{') == std::string::npos) return out;
    replace_all(out, "{input}", state.output ? std::string_view(*state.output) : std::string_view(), limit);
    std::string needle;
    for (const auto& [key, value] : state.stepOutputs) {
        if (out.find('{') == std::string::npos) return out;
        needle.assign("{step:").append(key).append("}");
        replace_all(out, needle, value, limit);
    }
    for (const auto& [name, value] : state.variables) {
        if (out.find('{') == std::string::npos) return out;
        needle.assign("{").append(name).append("}");
        replace_all(out, needle, value, limit);
    }
    return out;
}

std::string resolve_input(std::string_view text, const RuntimeState& state) {
    std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty() || trimmed == "Shortcut Input") return state.output.value_or(std::string());
    return std::string(text);
}

std::optional<std::string> step_param(const ShortcutStep& step, const RuntimeState& state, std::string_view key,
                                      std::size_t limit) {
    auto it = step.params.find(std::string(key));
    if (it == step.params.end()) return std::nullopt;
    std::string filled = interpolate(it->second, state, limit);
    if (trim_white_space(filled).empty()) return std::nullopt;
    return filled;
}

}  // namespace tavrin
