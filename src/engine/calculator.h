// The calculate step's arithmetic: decimal numbers, + - * /, unary minus and
// parentheses in double precision, by recursive descent over a token list.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "engine/step_context.h"

namespace tavrin::calc {

enum class TokenKind { Number, Plus, Minus, Times, Divide, Open, Close };

struct Token {
    TokenKind kind;
    double number = 0;  // only for Number

    bool operator==(const Token&) const = default;
};

// Deeper parentheses or unary minus chains than this are refused: the parser
// recurses once per level and the text may come from anywhere.
inline constexpr unsigned kMaxNesting = 256;

Result<std::vector<Token>> tokenize(std::string_view input);

// Each level consumes tokens from pos onwards; depth counts the enclosing
// parentheses and unary minus signs.
Result<double> eval_expression(const std::vector<Token>& tokens, std::size_t& pos,
                               unsigned depth = 0);
Result<double> eval_term(const std::vector<Token>& tokens, std::size_t& pos, unsigned depth = 0);
Result<double> eval_factor(const std::vector<Token>& tokens, std::size_t& pos,
                           unsigned depth = 0);

// Tokenize, evaluate the whole list; the error text is the bare reason.
Result<double> evaluate(std::string_view input);

}  // namespace tavrin::calc

namespace tavrin {

// The calculate step.
std::span<const StepHandler> calculator_step_handlers();
// Nothing for any other type.
std::optional<StepResult> run_calculator_step(StepContext& ctx);

}  // namespace tavrin
