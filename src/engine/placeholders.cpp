/*
 * Finds brace-delimited placeholders in step text and replaces them with the run's input, step
 * outputs and variables. interpolate builds one PlaceholderFill per call; its fill walks
 * placeholders with next_placeholder, resolves each key through find, and takes replacement text
 * from value, which fills the entry's raw text again from the entry's own scope and caches it.
 * Every append is checked against the byte limit, throwing FillTooLarge before output would pass
 * it.
 */
#include "engine/placeholders.h"

#include "core/utf8.h"

namespace tavrin {

FillTooLarge::FillTooLarge(std::size_t limit) : std::length_error(fill_limit_message(limit)) {}

std::string fill_limit_message(std::size_t limit) {
    return "filling placeholders stopped: the text would pass the run's limit of " + size_text(limit);
}

// When a second '{' comes before any '}', the scan restarts from it, so "{a{b}" yields "{b}" at
// position 2 with key "b"; an unclosed '{' gives nothing.
std::optional<PlaceholderAt> next_placeholder(std::string_view text, std::size_t from) {
    std::size_t open = text.find('{', from);
    while (open != std::string_view::npos) {
        std::size_t stop = text.find_first_of("{}", open + 1);
        if (stop == std::string_view::npos) return std::nullopt;
        if (text[stop] == '}') return PlaceholderAt{open, stop - open + 1, text.substr(open + 1, stop - open - 1)};
        open = stop;
    }
    return std::nullopt;
}

std::optional<PlaceholderAt> whole_placeholder(std::string_view text) {
    std::string_view trimmed = trim_white_space(text);
    auto p = next_placeholder(trimmed, 0);
    if (!p || p->pos != 0 || p->length != trimmed.size()) return std::nullopt;
    // pos is moved from the trimmed view back into the caller's text.
    p->pos = static_cast<std::size_t>(trimmed.data() - text.data());
    return p;
}

std::optional<PlaceholderFill::Entry> PlaceholderFill::find(std::string_view key, Scope scope) const {
    // Example: text inserted for "{step:b}" has pass 2 and after "b", so "{step:c}" and any
    // variable still resolve, while "{step:a}" and "{input}" stay as written.
    if (scope.pass == 0 && key == "input") return Entry{Kind::Input, key};
    if (scope.pass <= 2 && key.starts_with("step:")) {
        auto it = state_.stepOutputs.find(std::string(key.substr(5)));
        if (it != state_.stepOutputs.end() && (scope.pass < 2 || it->first > scope.after))
            return Entry{Kind::Step, it->first};
    }
    auto it = state_.variables.find(std::string(key));
    if (it != state_.variables.end() && (scope.pass < 3 || it->first > scope.after))
        return Entry{Kind::Variable, it->first};
    return std::nullopt;
}

const std::string& PlaceholderFill::raw(const Entry& e) const {
    switch (e.kind) {
        case Kind::Input: return state_.output ? *state_.output : empty_;
        // The lookup relies on e having come from find on the same state.
        case Kind::Step: return state_.stepOutputs.find(std::string(e.key))->second;
        case Kind::Variable: break;
    }
    return state_.variables.find(std::string(e.key))->second;
}

PlaceholderFill::Scope PlaceholderFill::inside(const Entry& e) {
    switch (e.kind) {
        case Kind::Input: return {1, {}};
        case Kind::Step: return {2, e.key};
        case Kind::Variable: break;
    }
    return {3, e.key};
}

const std::string& PlaceholderFill::value(const Entry& e) {
    std::pair<int, std::string> id{static_cast<int>(e.kind), std::string(e.key)};
    // Each entry is filled at most once per PlaceholderFill; repeats reuse the cached text.
    if (auto it = values_.find(id); it != values_.end()) return it->second;
    // Keys only grow along a chain of insertions, so this ends.
    std::string filled = fill(raw(e), inside(e));
    return values_.emplace(std::move(id), std::move(filled)).first->second;
}

std::string PlaceholderFill::fill(std::string_view text, Scope scope) {
    if (text.find('{') == std::string_view::npos) return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (auto p = next_placeholder(text, 0); p; p = next_placeholder(text, p->pos + p->length)) {
        auto e = find(p->key, scope);
        // An unknown key stays in the text as written, since from is not advanced past it.
        if (!e) continue;
        const std::string& v = value(*e);
        // Checked before each append, so out stops short of limit_ rather than passing it.
        if (out.size() + (p->pos - from) + v.size() > limit_) throw FillTooLarge(limit_);
        out.append(text, from, p->pos - from);
        out.append(v);
        from = p->pos + p->length;
    }
    if (out.size() + (text.size() - from) > limit_ && from > 0) throw FillTooLarge(limit_);
    out.append(text, from, std::string_view::npos);
    return out;
}

std::string interpolate(std::string_view text, const RuntimeState& state, std::size_t limit) {
    return PlaceholderFill(state, limit).fill(text, {});
}

std::string resolve_input(std::string_view text, const RuntimeState& state) {
    std::string_view trimmed = trim_white_space(text);
    // Surrounding white space is ignored for the match; any other text is returned untrimmed.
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
