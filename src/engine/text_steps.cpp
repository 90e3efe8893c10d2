/*
 * Implements the text and list steps. Each handler takes its input from the step value resolved
 * against the run, or, for replace-text, from the current output, and transforms it. Through
 * set_output the result becomes both the run's output and the step's text. List steps treat text
 * as lines: text_lines reads them, cut splits on a separator and join rebuilds newline-separated
 * lists. The handlers are reached through the constant table of text_step_handlers, matched by
 * step type.
 */
#include "engine/text_steps.h"

#include "core/unicode_case.h"
#include "core/utf8.h"
#include "engine/placeholders.h"

namespace tavrin {

// Examples: "a\r\nb\n" gives a and b, "a\n\nb" keeps the empty middle line, and "\n" gives one
// empty line.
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
    // With an empty separator the pieces are the code points, wrapped by an empty piece at each
    // end: "ab" gives "", a, b, "".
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
    // Otherwise empty pieces stay: "a,,b" split at , gives a, "", b, and an empty text gives one
    // empty piece.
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

// Replaces left to right without overlap: "aaa" with find aa and with b gives "ba". An empty find
// inserts with before each code point and at the end, so "ab" with - gives "-a-b-".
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

// Counts each start of a run of non-white code points: "  hi  there " gives 2.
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

StepResult run_pass_input(StepContext& ctx) { return set_output(ctx, input_of(ctx)); }

// Gives no text and leaves the run's output untouched.
StepResult run_comment(StepContext& ctx) { return step_ok(ctx.step, std::nullopt); }

StepResult run_split(StepContext& ctx) {
    std::string input = input_of(ctx);
    const auto& p = ctx.parameter;
    std::vector<std::string_view> pieces;
    // Separators other than New Lines keep empty pieces, so Spaces on "a  b" gives a, an empty
    // line and b, each on its own line.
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
    // Any mode other than Words or Characters, including an absent one, counts lines, so "a\nb\n"
    // counts 2 and the empty text 0; Characters counts code points, so "héllo" counts 5.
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
    // Joins the input's lines: with Commas "a\nb" becomes "a, b", and any other parameter is used
    // as the joiner exactly as written.
    return set_output(ctx, join(text_lines(input), joiner));
}

StepResult run_replace(StepContext& ctx) {
    // Works on the current output, not the input: the step value is the text found and the
    // parameter is its replacement, so an absent parameter deletes each hit.
    std::string_view current = ctx.state.output ? std::string_view(*ctx.state.output) : "";
    std::string_view with = ctx.parameter ? std::string_view(*ctx.parameter) : "";
    return set_output(ctx, replace_every(current, ctx.value, with));
}

StepResult run_change_case(StepContext& ctx) {
    std::string input = input_of(ctx);
    std::string_view mode = ctx.parameter ? std::string_view(*ctx.parameter) : "";
    if (mode == "Uppercase") return set_output(ctx, to_upper_full(input));
    if (mode == "Lowercase") return set_output(ctx, to_lower_full(input));
    // Any mode but Uppercase or Lowercase, including none, title-cases.
    return set_output(ctx, title_case(input));
}

// Trims each line and drops lines left empty: " a \n\n b" becomes "a\nb".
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


// Upper-cases only the first code point and leaves the rest as written, so "aBC" becomes "ABC".
std::string title_case_word(std::string_view word) {
    if (word.empty()) return {};
    std::size_t pos = 0;
    next_code_point(word, pos);
    return to_upper_full(word.substr(0, pos)) + std::string(word.substr(pos));
}

// Words are split at single spaces only, so runs of spaces survive ("a  b" becomes "A  B") and a
// word after a tab or newline keeps its case.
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

std::span<const StepHandler> text_step_handlers() {
    // text, get-text and show-result share run_pass_input.
    static constexpr StepHandler handlers[] = {
        {"text", run_pass_input},        {"get-text", run_pass_input}, {"show-result", run_pass_input},
        {"comment", run_comment},        {"split", run_split},         {"count", run_count},
        {"combine-text", run_combine},   {"replace-text", run_replace}, {"change-case", run_change_case},
        {"trim-whitespace", run_trim},
    };
    return handlers;
}

}  // namespace tavrin
