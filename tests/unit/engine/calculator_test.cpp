/*
 * Tests the calculate step: an expression parser over + - * / with parentheses and unary minus,
 * its exact failure messages, its nesting bound, and how the step reads and sets the run's current
 * output. Numbers are doubles printed like format_number, so overflow gives inf or NaN rather than
 * an error. The tokenizer runs over the whole text first, so its errors win.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/calculator.h"
#include "engine/step_context.h"
#include "engine_test_util.h"

namespace {

using namespace tavrin;

// The step's result, which is empty when the type is not handled, and the state the step ran
// against.
struct CalcRun {
    std::optional<StepResult> result;
    RuntimeState state;
};

// Runs a single step of the given type and value through run_calculator_step, with current as the
// output an earlier step left in the state.
CalcRun run_calculate(std::string value, std::optional<std::string> current = std::nullopt,
                  std::string type = "calculate") {
    ShortcutStep step{"s1", type, "Calc", value, std::nullopt, {}};
    CalcRun run;
    run.state.output = std::move(current);
    std::vector<Shortcut> shortcuts;
    std::string vault = "/nonexistent";
    StepContext ctx{step, value, std::nullopt, run.state, shortcuts, vault, 0, test::real_services()};
    run.result = run_calculator_step(ctx);
    return run;
}

// The output text of a successful step, or its message.
std::string outcome(std::string input) {
    CalcRun run = run_calculate(std::move(input));
    // This text marks an unhandled type; no expression can produce it.
    if (!run.result) return "<not handled>";
    if (run.result->status == StepStatus::Ok) return run.result->output.value_or("<no output>");
    return run.result->message.value_or("<no message>");
}

struct Case {
    std::string input, expected;
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

TEST(Calculator, PrecedenceAndAssociativity) {
    // Equal operators group to the left: 7 - 2 - 1 is (7 - 2) - 1 = 4, not 6. Tab, newline and
    // carriage return are skipped like spaces.
    check({
        {"2 + 3 * 4", "14"},
        {"(2 + 3) * 4", "20"},
        {"10 / 4", "2.5"},
        {"7 - 2 - 1", "4"},
        {"100 / 10 / 5", "2"},
        {"2 * 3 / 4", "1.5"},
        {"1 - 2 * 3 + 4", "-1"},
        {"2 * (3 + 4) * 5", "70"},
        {"((((1))))", "1"},
        {"-(2 + 3)", "-5"},
        {"--2", "2"},
        {"2 * -3", "-6"},
        {"2 - -3", "5"},
        {"-2 * -2", "4"},
        {"- 4 / 2", "-2"},
        {"-0", "0"},
        {"0 * -1", "0"},
        {"\t1\n+\r2 ", "3"},
        {"1+2*3", "7"},
    });
}

TEST(Calculator, NumbersAndResultFormat) {
    // Leading zeros and a missing whole or fractional part are allowed. 9223372036854775807 rounds
    // to the double 2^63, so the result ends in 808. 400 nines exceed the double range, and inf
    // minus inf is NaN.
    check({
        {"12", "12"},
        {"1.5", "1.5"},
        {".5", "0.5"},
        {"5.", "5"},
        {"007", "7"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"1 / 3", "0.3333333333333333"},
        {"-1 / 4", "-0.25"},
        {"1 / 10000000", "0.0000001"},
        // Whole values beyond the 64-bit range keep their digits.
        {"100000000000000000000", "100000000000000000000"},
        {"-100000000000000000000", "-100000000000000000000"},
        {"9223372036854775807", "9223372036854775808"},
        // Too many digits for a double is infinity, not an error.
        {std::string(400, '9'), "inf"},
        {"-" + std::string(400, '9'), "-inf"},
        {std::string(400, '9') + " - " + std::string(400, '9'), "NaN"},
    });
}

TEST(Calculator, EveryMessage) {
    // The calculator's numbers take no exponent, unlike parse_number's, so "1e3" fails at the 'e'.
    // \v is not skipped as white space. Division by any zero, negative zero included, is an error.
    check({
        {"", "calculate failed: expected a number or '('"},
        {"   \t\n", "calculate failed: expected a number or '('"},
        {"1 +", "calculate failed: expected a number or '('"},
        {"+1", "calculate failed: expected a number or '('"},
        {"2 * +3", "calculate failed: expected a number or '('"},
        {"()", "calculate failed: expected a number or '('"},
        {")", "calculate failed: expected a number or '('"},
        {"-", "calculate failed: expected a number or '('"},
        {"(1 + 2", "calculate failed: expected closing parenthesis"},
        {"((1)", "calculate failed: expected closing parenthesis"},
        {"(1 2)", "calculate failed: expected closing parenthesis"},
        {"2 3", "calculate failed: unexpected trailing input"},
        {"(1 + 2))", "calculate failed: unexpected trailing input"},
        {"1 (2)", "calculate failed: unexpected trailing input"},
        {"1 / 0", "calculate failed: division by zero"},
        {"1 / (2 - 2)", "calculate failed: division by zero"},
        {"1 / -0", "calculate failed: division by zero"},
        {"0 / 0", "calculate failed: division by zero"},
        {"3,5", "calculate failed: unexpected character ','"},
        {"1..2", "calculate failed: invalid number '1..2'"},
        {"1.2.3 + 4", "calculate failed: invalid number '1.2.3'"},
        {".", "calculate failed: invalid number '.'"},
        {"1e3", "calculate failed: unexpected character 'e'"},
        {"2^3", "calculate failed: unexpected character '^'"},
        {"x + 1", "calculate failed: unexpected character 'x'"},
        {"1\v+1", "calculate failed: unexpected character '\v'"},
        // Whole characters, never a lone byte of one.
        {"1\xC2\xA0+ 1", "calculate failed: unexpected character '\xC2\xA0'"},
        {"3 \xC3\x97 4", "calculate failed: unexpected character '\xC3\x97'"},
        {"\xF0\x9F\x98\x80", "calculate failed: unexpected character '\xF0\x9F\x98\x80'"},
        {"1 \xFF", "calculate failed: unexpected character '\xEF\xBF\xBD'"},
        // The tokenizer runs first: its error wins over a grammar error before it.
        {"1 + + 1..2", "calculate failed: invalid number '1..2'"},
        {"(1 + 2 ,", "calculate failed: unexpected character ','"},
    });
}

// Only a zero divisor is refused: 1 / NaN gives NaN, and 1 divided by infinity gives 0.
TEST(Calculator, NaNDividesButZeroDoesNot) {
    std::string nan = std::string(400, '9') + " - " + std::string(400, '9');
    EXPECT_EQ(outcome("1 / (" + nan + ")"), "NaN");
    EXPECT_EQ(outcome("1 / (" + std::string(400, '9') + ")"), "0");
}

TEST(Calculator, NestingIsBounded) {
    auto parens = [](unsigned n) {
        return std::string(n, '(') + "1" + std::string(n, ')');
    };
    const std::string too_deep = "calculate failed: nesting deeper than 256 levels";
    // 256 levels of parentheses or of unary minus are allowed and 257 fail. Both kinds count
    // against one bound, so 128 minus signs before 129 parentheses is too deep. 256 minus signs
    // cancel to 1, and 255 leave -1.
    check({
        {parens(calc::kMaxNesting), "1"},
        {std::string(calc::kMaxNesting, '-') + "1", "1"},
        {std::string(calc::kMaxNesting - 1, '-') + "1", "-1"},
        {parens(calc::kMaxNesting + 1), too_deep},
        {std::string(calc::kMaxNesting + 1, '-') + "1", too_deep},
        {std::string(calc::kMaxNesting / 2, '-') + parens(calc::kMaxNesting / 2 + 1), too_deep},
        // What would overflow the stack without the bound.
        {std::string(1'000'000, '('), too_deep},
        {std::string(1'000'000, '-'), too_deep},
    });
    // Long flat expressions are not nesting.
    std::string sum = "0";
    // One hundred thousand additions at a single level must still evaluate, because the bound
    // counts depth, not operators.
    for (int i = 0; i < 100'000; ++i) sum += "+1";
    EXPECT_EQ(outcome(sum), "100000");
}

TEST(CalculatorStep, SetsTheCurrentOutputOnlyOnSuccess) {
    CalcRun ok = run_calculate("6 * 7", "old");
    ASSERT_TRUE(ok.result);
    EXPECT_EQ(*ok.result, (StepResult{"s1", "calculate", StepStatus::Ok, "42", std::nullopt}));
    EXPECT_EQ(ok.state.output, "42");

    // A failed step leaves the earlier "old" output in place for the steps after it.
    CalcRun bad = run_calculate("1 / 0", "old");
    ASSERT_TRUE(bad.result);
    EXPECT_EQ(*bad.result, (StepResult{"s1", "calculate", StepStatus::Error, std::nullopt,
                                       "calculate failed: division by zero"}));
    EXPECT_EQ(bad.state.output, "old");
}

TEST(CalculatorStep, BlankValueEvaluatesTheCurrentOutput) {
    // An empty value, white space, or "Shortcut Input" with surrounding white space all mean the
    // step evaluates the current output, here "6 * 7".
    for (std::string value : {"", "  ", "Shortcut Input", " Shortcut Input\n"}) {
        CalcRun run = run_calculate(value, "6 * 7");
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->output, "42") << value;
        EXPECT_EQ(run.state.output, "42");
    }
    // With no current output, a blank value fails with the empty-expression message and sets no
    // output.
    CalcRun none = run_calculate("");
    ASSERT_TRUE(none.result);
    EXPECT_EQ(none.result->message, "calculate failed: expected a number or '('");
    EXPECT_FALSE(none.state.output.has_value());
}

TEST(CalculatorStep, OtherTypesAreNotHandled) {
    // The type must equal "calculate" exactly, with no case folding and no trimming. Any other
    // type returns no result and leaves the state alone.
    for (std::string type : {"text", "Calculate", " calculate", "calculate ", ""}) {
        CalcRun run = run_calculate("1 + 1", "old", type);
        EXPECT_FALSE(run.result.has_value()) << type;
        EXPECT_EQ(run.state.output, "old");
    }
}

TEST(CalculatorStep, InARunTheResultFeedsTheNextStep) {
    // The text step leaves "6 * 7" as the current output, b evaluates it to 42, c fills {input}
    // with 42 and divides by 4, and d fails on division by zero.
    std::vector<ShortcutStep> steps = {
        {"a", "text", "", "6 * 7", std::nullopt, {}},
        {"b", "calculate", "", "", std::nullopt, {}},
        {"c", "calculate", "", "{input} / 4", std::nullopt, {}},
        {"d", "calculate", "", "{input} / 0", std::nullopt, {}},
    };
    auto results = run_shortcut(steps, {}, "/nonexistent", {}, test::real_services());
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1].output, "42");
    EXPECT_EQ(results[2].output, "10.5");
    EXPECT_EQ(results[3].status, StepStatus::Error);
    EXPECT_EQ(results[3].message, "calculate failed: division by zero");
}

TEST(CalculatorTokens, KindsAndValues) {
    using K = calc::TokenKind;
    auto tokens = calc::tokenize("(1.5+-2)*/ 3");
    ASSERT_TRUE(tokens);
    EXPECT_EQ(*tokens, (std::vector<calc::Token>{{K::Open},
                                                 {K::Number, 1.5},
                                                 {K::Plus},
                                                 {K::Minus},
                                                 {K::Number, 2},
                                                 {K::Close},
                                                 {K::Times},
                                                 {K::Divide},
                                                 {K::Number, 3}}));
    // Input that is only white space tokenizes to an empty list, not an error; the
    // empty-expression message comes later, from the parser.
    auto empty = calc::tokenize(" \t\r\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
