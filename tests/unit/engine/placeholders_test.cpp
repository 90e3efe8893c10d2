#include "engine/placeholders.h"

#include <gtest/gtest.h>


#include "cpu_time.h"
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

// One definition: "{", a key without braces, "}".
TEST(NextPlaceholder, FindsTheInnermostBraces) {
    struct Case {
        std::string text;
        std::size_t from;
        std::optional<std::pair<std::size_t, std::string>> found;
    };
    const Case cases[] = {
        {"a {input} b", 0, {{2, "input"}}},
        {"{{input}}", 0, {{1, "input"}}},
        {"{a{b}", 0, {{2, "b"}}},
        {"{a}b}", 0, {{0, "a"}}},
        {"{a} {b}", 1, {{4, "b"}}},
        {"{}", 0, {{0, ""}}},
        {"{ name }", 0, {{0, " name "}}},
        {"{open", 0, std::nullopt},
        {"}{", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = next_placeholder(c.text, c.from);
        ASSERT_EQ(p.has_value(), c.found.has_value());
        if (!p) continue;
        EXPECT_EQ(p->pos, c.found->first);
        EXPECT_EQ(p->key, c.found->second);
        EXPECT_EQ(p->length, c.found->second.size() + 2);
    }
    EXPECT_EQ(whole_placeholder(" \t{cmd}\n").value_or(PlaceholderAt{}).pos, 2u);
    EXPECT_FALSE(whole_placeholder("{a{v}"));
    EXPECT_FALSE(whole_placeholder("{a} {b}"));
    // A name with a brace is no key: it is never filled.
    RuntimeState s;
    s.variables["a{b"] = "x";
    EXPECT_EQ(interpolate("{a{b}", s), "{a{b}");
}

// Filling takes time in proportion to the text, however many braces it leaves open.
TEST(Interpolate, IsLinearInUnmatchedBraces) {
    RuntimeState s;
    s.variables["v"] = "x";
    for (const std::string& unit : std::vector<std::string>{"{", "{v", "{{v}"}) {
        EXPECT_TRUE(test::linear_in(unit, [&](const std::string& text) { (void)interpolate(text, s); })) << unit;
    }
    EXPECT_EQ(interpolate("{{v}{{v}", s), "{x{x");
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

namespace {

// Values that hold placeholders are filled again: each of these variables
// doubles the text, so "{a}" grows to 2^levels times the last value.
RuntimeState doubling_state(int levels) {
    RuntimeState s;
    for (int k = 0; k < levels; ++k)
        s.variables["v" + std::to_string(100 + k)] =
            "{v" + std::to_string(101 + k) + "}{v" + std::to_string(101 + k) + "}";
    s.variables["v" + std::to_string(100 + levels)] = std::string(64, 'x');
    return s;
}

TEST(Interpolate, StopsAtItsLimit) {
    RuntimeState s;
    s.output = std::string(10, 'o');
    EXPECT_EQ(interpolate("{input}{input}", s, 20), std::string(20, 'o'));
    try {
        (void)interpolate("{input}{input}", s, 19);
        ADD_FAILURE() << "no FillTooLarge";
    } catch (const FillTooLarge& e) {
        EXPECT_STREQ(e.what(), "filling placeholders stopped: the text would pass the run's limit of 19 bytes");
    }
    // Shrinking and unfilled texts are never refused; a text without "{" is not filling.
    EXPECT_EQ(interpolate("{input}", RuntimeState{}, 0), "");
    EXPECT_EQ(interpolate(std::string(30, 'a'), s, 19), std::string(30, 'a'));
}

// 20 levels make 64 MiB from a one-line step; with a run's limit of 1 MiB every
// way a step is filled stops near 1 MiB and fails the step naming the limit,
// and the run goes on.
TEST(ExecuteStep, FillingStopsAtTheRunsLimit) {
    StepServices services = test::real_services();
    services.run_output_budget = std::size_t{1} << 20;
    ShortcutStep shell = test::step("sh", "run-shell-command");
    shell.params["command"] = "printf %s {v100}";
    ShortcutStep request = test::step("web", "web-request");
    request.params["url"] = "{v100}";
    ShortcutStep param = test::step("p", "split", "a", "{v100}");
    const std::vector<ShortcutStep> steps = {test::step("c", "comment", "{v100}"), shell, request, param,
                                             test::step("after", "text", "still {input}")};
    RuntimeState s = doubling_state(20);
    s.output = "here";
    auto results = run_steps(steps, s, {}, "/tmp", 0, services);
    ASSERT_EQ(results.size(), steps.size());
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
        SCOPED_TRACE(steps[k].type);
        EXPECT_EQ(results[k].status, StepStatus::Error);
        EXPECT_EQ(
            results[k].message,
            std::optional<std::string>("filling placeholders stopped: the text would pass the run's limit of 1 MiB"));
    }
    EXPECT_EQ(results.back().output, std::optional<std::string>("still here"));
}

}  // namespace
