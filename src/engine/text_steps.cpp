#include "engine/text_steps.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "core/utf8.h"
#include "engine/placeholders.h"

namespace tavrin {

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        std::string_view line = text.substr(from, nl - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        from = nl + 1;
    }
    return lines;
}

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Root locale: never NULL, which would pick up the process locale (tr maps i to İ).
UCaseMap* root_case_map() {
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &err);
        return std::unique_ptr<UCaseMap, CaseMapCloser>(U_FAILURE(err) ? nullptr : m);
    }();
    return map.get();
}

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, CaseFn fn) {
    if (text.empty()) return {};
    UCaseMap* map = root_case_map();
    if (map == nullptr) return std::string(text);
    std::string source = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    if (source.size() > static_cast<std::size_t>(INT32_MAX / 4)) return source;
    const auto len = static_cast<int32_t>(source.size());
    std::string out(source.size() + source.size() / 2 + 16, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), source.data(), len, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), '\0');
        err = U_ZERO_ERROR;
        n = fn(map, out.data(), static_cast<int32_t>(out.size()), source.data(), len, &err);
    }
    if (U_FAILURE(err)) return source;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view joiner) {
    std::string out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k) out += joiner;
        out += pieces[k];
    }
    return out;
}

// No piece is dropped; an empty separator cuts around every character.
std::vector<std::string_view> cut(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> pieces;
    if (sep.empty()) {
        pieces.push_back({});
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t start = pos;
            next_code_point(text, pos);
            pieces.push_back(text.substr(start, pos - start));
        }
        pieces.push_back({});
        return pieces;
    }
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(sep, from);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(from));
            return pieces;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + sep.size();
    }
}

std::string replace_every(std::string_view text, std::string_view find, std::string_view with) {
    std::string out;
    if (find.empty()) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t start = pos;
            next_code_point(text, pos);
            out += with;
            out += text.substr(start, pos - start);
        }
        out += with;
        return out;
    }
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(find, from);
        if (at == std::string_view::npos) break;
        out += text.substr(from, at - from);
        out += with;
        from = at + find.size();
    }
    out += text.substr(from);
    return out;
}

std::size_t word_count(std::string_view text) {
    std::size_t words = 0, pos = 0;
    bool in_word = false;
    while (pos < text.size()) {
        bool space = is_white_space(next_code_point(text, pos));
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

StepResult set_output(StepContext& ctx, std::string text) {
    ctx.state.output = text;
    return step_ok(ctx.step, std::move(text));
}

std::string input_of(const StepContext& ctx) { return resolve_input(ctx.value, ctx.state); }

StepResult run_split(StepContext& ctx) {
    std::string input = input_of(ctx);
    const auto& p = ctx.parameter;
    std::vector<std::string_view> pieces;
    if (!p || *p == "New Lines")
        pieces = text_lines(input);
    else if (*p == "Spaces")
        pieces = cut(input, " ");
    else if (*p == "Commas")
        pieces = cut(input, ",");
    else
        pieces = cut(input, *p);
    return set_output(ctx, join(pieces, "\n"));
}

StepResult run_count(StepContext& ctx) {
    std::string input = input_of(ctx);
    std::string_view mode = ctx.parameter ? std::string_view(*ctx.parameter) : "Items";
    std::size_t n = 0;
    if (mode == "Words")
        n = word_count(input);
    else if (mode == "Characters")
        n = code_point_count(input);
    else
        n = text_lines(input).size();
    return set_output(ctx, std::to_string(n));
}

StepResult run_combine(StepContext& ctx) {
    std::string input = input_of(ctx);
    const auto& p = ctx.parameter;
    std::string_view joiner;
    if (!p || *p == "New Lines")
        joiner = "\n";
    else if (*p == "Spaces")
        joiner = " ";
    else if (*p == "Commas")
        joiner = ", ";
    else
        joiner = *p;
    return set_output(ctx, join(text_lines(input), joiner));
}

StepResult run_replace(StepContext& ctx) {
    std::string_view current = ctx.state.output ? std::string_view(*ctx.state.output) : "";
    std::string_view with = ctx.parameter ? std::string_view(*ctx.parameter) : "";
    return set_output(ctx, replace_every(current, ctx.value, with));
}

StepResult run_change_case(StepContext& ctx) {
    std::string input = input_of(ctx);
    std::string_view mode = ctx.parameter ? std::string_view(*ctx.parameter) : "";
    if (mode == "Uppercase") return set_output(ctx, to_upper_full(input));
    if (mode == "Lowercase") return set_output(ctx, to_lower_full(input));
    return set_output(ctx, title_case(input));
}

StepResult run_trim(StepContext& ctx) {
    std::string input = input_of(ctx);
    std::vector<std::string_view> kept;
    for (std::string_view line : text_lines(input)) {
        line = trim_white_space(line);
        if (!line.empty()) kept.push_back(line);
    }
    return set_output(ctx, join(kept, "\n"));
}

}  // namespace

std::string to_upper_full(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }
std::string to_lower_full(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

std::string title_case_word(std::string_view word) {
    if (word.empty()) return {};
    std::size_t pos = 0;
    next_code_point(word, pos);
    return to_upper_full(word.substr(0, pos)) + std::string(word.substr(pos));
}

std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool first = true;
    for (std::string_view piece : cut(text, " ")) {
        if (!first) out += ' ';
        first = false;
        out += title_case_word(piece);
    }
    return out;
}

const std::vector<std::string_view>& text_step_types() {
    static const std::vector<std::string_view> types{
        "text",  "get-text",     "show-result",  "comment",     "split",
        "count", "combine-text", "replace-text", "change-case", "trim-whitespace"};
    return types;
}

std::optional<StepResult> run_text_step(StepContext& ctx) {
    const std::string& type = ctx.step.type;
    if (type == "text" || type == "get-text" || type == "show-result") return set_output(ctx, input_of(ctx));
    if (type == "comment") return step_ok(ctx.step, std::nullopt);
    if (type == "split") return run_split(ctx);
    if (type == "count") return run_count(ctx);
    if (type == "combine-text") return run_combine(ctx);
    if (type == "replace-text") return run_replace(ctx);
    if (type == "change-case") return run_change_case(ctx);
    if (type == "trim-whitespace") return run_trim(ctx);
    return std::nullopt;
}

}  // namespace tavrin
