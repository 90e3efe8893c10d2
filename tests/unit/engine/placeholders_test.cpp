#include "engine/placeholders.h"

#include <gtest/gtest.h>

#include "engine_test_util.h"

namespace {

using namespace tavrin;

RuntimeState sample_state(std::optional<std::string> output) {
    RuntimeState s;
    s.output = std::move(output);
    s.variables = {{"name", "Bo"}, {"x", "1"}, {"input", "VAR"}, {"step:late", "V"}};
    s.stepOutputs = {{"step-2", "42"}, {"a", "{name}"}};
    s.secureVariables = {{"OPENAI_API_KEY", "sk-1"}, {"name", "secret"}};
    return s;
}

TEST(Interpolate, Cases) {
    struct Case {
        std::optional<std::string> output;
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {"Ann", "Hello {input}!", "Hello Ann!"},
        {std::nullopt, "Hello {input}!", "Hello !"},
        {"y", "{{input}}", "{y}"},
        {"", "{step:step-2}", "42"},
        {"", "{step:missing}", "{step:missing}"},
        {"", "{name}", "Bo"},
        {"", "{Name} { name }", "{Name} { name }"},
        {"", "{OPENAI_API_KEY}", "{OPENAI_API_KEY}"},
        {"{x}", "{input}", "1"},             // inserted text is filled by later passes
        {"{step:step-2}", "{input}", "42"},
        {"", "{step:a}", "Bo"},              // a step output is then filled with variables
        {"out", "{input}{input}", "outout"}, // the variable "input" never wins
        {"", "{step:late}", "V"},            // a variable named "step:..." fills what no output did
        {"", "no braces {input", "no braces {input"},
        {"", "plain", "plain"},
    };
    for (const auto& c : cases) {
        RuntimeState s = sample_state(c.output);
        EXPECT_EQ(interpolate(c.text, s), c.expected) << c.text;
    }
}

TEST(ResolveInput, Cases) {
    struct Case {
        std::optional<std::string> output;
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {"cur", "  Shortcut Input \t", "cur"},
        {"cur", "shortcut input", "shortcut input"},
        {std::nullopt, "   ", ""},
        {"cur", "\u3000\u00a0", "cur"},  // Unicode white space counts as blank
        {"cur", " a ", " a "},
        {std::nullopt, "Shortcut Input", ""},
    };
    for (const auto& c : cases) {
        RuntimeState s;
        s.output = c.output;
        EXPECT_EQ(resolve_input(c.text, s), c.expected) << c.text;
    }
}

TEST(StepParam, BlankMeansMissing) {
    ShortcutStep st = test::step("s", "run-shell-command");
    st.params = {{"blank", "  "}, {"in", "{input}"}, {"spaced", " x "}, {"var", "{name}"}};
    RuntimeState s;
    s.variables["name"] = "Bo";
    EXPECT_EQ(step_param(st, s, "absent"), std::nullopt);
    EXPECT_EQ(step_param(st, s, "blank"), std::nullopt);
    EXPECT_EQ(step_param(st, s, "in"), std::nullopt);
    EXPECT_EQ(step_param(st, s, "spaced"), std::optional<std::string>(" x "));
    EXPECT_EQ(step_param(st, s, "var"), std::optional<std::string>("Bo"));
    EXPECT_EQ(step_param(st, s, "Var"), std::nullopt);
    s.output = "now";
    EXPECT_EQ(step_param(st, s, "in"), std::optional<std::string>("now"));
}

TEST(ExecuteStep, FillsValueAndParameterButNotTitle) {
    RuntimeState s;
    s.variables = {{"who", "Ann"}, {"sep", "-"}};
    ShortcutStep st = test::step("s1", "split", "a-{who}", "{sep}");
    st.title = "{who}";
    auto r = test::run_one(st, s);
    EXPECT_EQ(r.output, std::optional<std::string>("a\nAnn"));
    EXPECT_EQ(st.title, "{who}");
}

}  // namespace
