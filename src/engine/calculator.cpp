/*
 * Evaluates arithmetic text in two passes and exposes it as the calculate step. tokenize turns the
 * text into a flat token list. eval_expression, eval_term and eval_factor then consume that list
 * through a shared position, one precedence level each, so * and / bind tighter than + and -.
 * evaluate requires the whole list to be used, and run_calculate stores the formatted value as the
 * run's output.
 */
#include "engine/calculator.h"

#include <string>
#include <utility>

#include "core/numbers.h"
#include "core/utf8.h"
#include "engine/placeholders.h"

namespace tavrin {

namespace calc {

namespace {

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// A bounds-checked peek that is false past the end, so every loop and branch stops cleanly on a
// short list.
bool at(const std::vector<Token>& tokens, std::size_t pos, TokenKind kind) {
    return pos < tokens.size() && tokens[pos].kind == kind;
}

Error nesting_error() {
    return fail("nesting deeper than " + std::to_string(kMaxNesting) + " levels");
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view input) {
    std::vector<Token> tokens;
    std::size_t pos = 0;
    // Only ASCII space, tab, CR and LF are skipped. Any other character, including other white
    // space, falls to the error branch.
    while (pos < input.size()) {
        char c = input[pos];
        TokenKind kind;
        switch (c) {
            case '\t': case '\n': case '\r': case ' ':
                ++pos;
                continue;
            case '+': kind = TokenKind::Plus; break;
            case '-': kind = TokenKind::Minus; break;
            case '*': kind = TokenKind::Times; break;
            case '/': kind = TokenKind::Divide; break;
            case '(': kind = TokenKind::Open; break;
            case ')': kind = TokenKind::Close; break;
            default:
                if (is_number_char(c)) {
                    // The run greedily takes digits and points, so "1.2.3" reaches parse_number
                    // whole. "3(4)" gives Number then Open with no implied multiplication, which
                    // evaluate later rejects as trailing input.
                    std::size_t end = pos;
                    while (end < input.size() && is_number_char(input[end])) ++end;
                    std::string_view run = input.substr(pos, end - pos);
                    // The run holds only digits and points, so no sign, exponent
                    // or word can slip into the reading.
                    auto value = parse_number(run);
                    if (!value) return fail("invalid number '" + std::string(run) + "'");
                    tokens.push_back({TokenKind::Number, *value});
                    pos = end;
                    continue;
                } else {
                    // Name the whole character; an invalid byte shows as U+FFFD.
                    char32_t cp = next_code_point(input, pos);
                    // Decoding starts at pos, so a multi-byte character such as "€" is quoted
                    // whole rather than by its first byte.
                    std::string text = "unexpected character '";
                    append_utf8(text, cp);
                    text += '\'';
                    return fail(std::move(text));
                }
        }
        tokens.push_back({kind});
        ++pos;
    }
    return tokens;
}

Result<double> eval_expression(const std::vector<Token>& tokens, std::size_t& pos,
                               unsigned depth) {
    // Binary operators fold left: "8-3-2" takes 8, then subtracts 3 and then 2, giving 3. These
    // loops do not raise depth, so long flat sums are not limited by kMaxNesting.
    auto left = eval_term(tokens, pos, depth);
    if (!left) return left;
    double value = *left;
    while (at(tokens, pos, TokenKind::Plus) || at(tokens, pos, TokenKind::Minus)) {
        bool plus = tokens[pos].kind == TokenKind::Plus;
        ++pos;
        auto right = eval_term(tokens, pos, depth);
        if (!right) return right;
        value = plus ? value + *right : value - *right;
    }
    return value;
}

Result<double> eval_term(const std::vector<Token>& tokens, std::size_t& pos, unsigned depth) {
    auto left = eval_factor(tokens, pos, depth);
    if (!left) return left;
    double value = *left;
    while (at(tokens, pos, TokenKind::Times) || at(tokens, pos, TokenKind::Divide)) {
        bool times = tokens[pos].kind == TokenKind::Times;
        ++pos;
        auto right = eval_factor(tokens, pos, depth);
        if (!right) return right;
        if (times) {
            value *= *right;
        } else {
            if (*right == 0) return fail("division by zero");  // either zero; NaN divides
            value /= *right;
        }
    }
    return value;
}

Result<double> eval_factor(const std::vector<Token>& tokens, std::size_t& pos, unsigned depth) {
    if (at(tokens, pos, TokenKind::Number)) return tokens[pos++].number;
    // Unary minus recurses into eval_factor, so it binds tighter than any binary operator: "-2*3"
    // is (-2)*3, and "--2" is 2 reached at depth 2.
    if (at(tokens, pos, TokenKind::Minus)) {
        // The check comes before recursing, with depth starting at 0. So 256 nested levels are
        // accepted and the 257th is refused.
        if (depth >= kMaxNesting) return nesting_error();
        ++pos;
        auto inner = eval_factor(tokens, pos, depth + 1);
        if (!inner) return inner;
        return -*inner;
    }
    if (at(tokens, pos, TokenKind::Open)) {
        if (depth >= kMaxNesting) return nesting_error();
        ++pos;
        auto inner = eval_expression(tokens, pos, depth + 1);
        if (!inner) return inner;
        if (!at(tokens, pos, TokenKind::Close)) return fail("expected closing parenthesis");
        ++pos;
        return inner;
    }
    // Reached on empty input, on an operator where an operand belongs (as in "2*+3"), or on a
    // stray ')'.
    return fail("expected a number or '('");
}

Result<double> evaluate(std::string_view input) {
    auto tokens = tokenize(input);
    // The error is rebuilt because Result<std::vector<Token>> and Result<double> are different
    // types.
    if (!tokens) return fail(tokens.error());
    std::size_t pos = 0;
    auto value = eval_expression(*tokens, pos);
    if (!value) return value;
    // For "2 3" the expression stops after 2 with pos 1 of 2, so the leftover number is an error,
    // not ignored.
    if (pos != tokens->size()) return fail("unexpected trailing input");
    return value;
}

}  // namespace calc

namespace {

StepResult run_calculate(StepContext& ctx) {
    // The value goes both to the run's output, for later steps, and to the step's own result.
    auto value = calc::evaluate(resolve_input(ctx.value, ctx.state));
    if (!value) return step_error(ctx.step, "calculate failed: " + value.error());
    std::string text = format_number(*value);
    ctx.state.output = text;
    return step_ok(ctx.step, std::move(text));
}

}  // namespace

std::span<const StepHandler> calculator_step_handlers() {
    // A static array, so the returned span stays valid for the whole program.
    static constexpr StepHandler handlers[] = {{"calculate", run_calculate}};
    return handlers;
}

std::optional<StepResult> run_calculator_step(StepContext& ctx) {
    return run_from_table(calculator_step_handlers(), ctx);
}

}  // namespace tavrin
