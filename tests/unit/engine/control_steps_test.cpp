/*
 * Tests the control steps through execute_step and run_steps. wait clamps and echoes its number
 * through an injected sleep, and variables are stored and fetched by trimmed name. get-list-item
 * picks among the non-blank lines of the output, and device-details and stop-output set the
 * output. run-shortcut nests runs that share one RuntimeState. The nested-run tests also pin the
 * depth limit of ten, the per-run budget of kMaxNestedSteps nested steps and a per-run output
 * budget; each ends the run with a message naming the limit hit.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "engine/control_steps.h"
#include "engine_test_util.h"

namespace {

using namespace tavrin;
using test::shortcut;
using test::step;

// A global so that record_sleep, a plain function, can reach it; SetUp and each case clear it
// before use.
std::vector<double> g_slept;
void record_sleep(double seconds) { g_slept.push_back(seconds); }

class WaitStep : public ::testing::Test {
protected:
    // Replaces the real sleep with the recorder, so the wait cases take no real time and their
    // requested durations can be summed.
    void SetUp() override {
        g_slept.clear();
        services_.sleep = record_sleep;
    }
    StepServices services_ = default_step_services();
};

// The number is clamped to 0..60 and printed back as parsed: "120" and "inf" become 60, while
// "-5", "NaN", "-0", text, empty and "1,5" become 0. The sleeps are summed, so the step may split
// its wait into several calls; only the total must match.
TEST_F(WaitStep, ClampsAndPrintsTheNumber) {
    struct Case {
        std::string value, text;
        double slept;
    };
    const std::vector<Case> cases = {
        {"1.5", "waited 1.5 second(s)", 1.5},     {" 2 ", "waited 2 second(s)", 2},
        {"abc", "waited 0 second(s)", 0},         {"-5", "waited 0 second(s)", 0},
        {"NaN", "waited 0 second(s)", 0},         {"-0", "waited 0 second(s)", 0},
        {"120", "waited 60 second(s)", 60},       {"inf", "waited 60 second(s)", 60},
        {"1e1", "waited 10 second(s)", 10},       {"0.0000001", "waited 0.0000001 second(s)", 1e-7},
        {"", "waited 0 second(s)", 0},            {"1,5", "waited 0 second(s)", 0},
    };
    for (const auto& c : cases) {
        g_slept.clear();
        RuntimeState s;
        // A prior output shows that wait reports its text in the result without replacing the
        // run's current output.
        s.output = "keep";
        auto r = test::run_one(step("w", "wait", c.value), s, {}, services_);
        EXPECT_EQ(r.output, std::optional<std::string>(c.text)) << c.value;
        EXPECT_EQ(s.output, std::optional<std::string>("keep"));
        double total = 0;
        for (double d : g_slept) total += d;
        EXPECT_DOUBLE_EQ(total, c.slept) << c.value;
    }
}

// set-variable trims the name but not the value. With no parameter it stores an empty string and
// leaves the output unset. An empty parameter stores the current output, and any other parameter
// is expanded, so "{input}!" over "prev" stores "prev!".
TEST(Variables, SetAndGet) {
    RuntimeState s;
    auto r = test::run_one(step("v", "set-variable", "  city ", std::nullopt), s);
    EXPECT_EQ(r.output, std::optional<std::string>(""));
    EXPECT_EQ(s.variables.at("city"), "");
    EXPECT_FALSE(s.output);  // unchanged

    s.output = "";
    test::run_one(step("v", "set-variable", "a", ""), s);  // empty parameter: the current output
    EXPECT_EQ(s.variables.at("a"), "");
    s.output = "prev";
    test::run_one(step("v", "set-variable", "a", ""), s);
    EXPECT_EQ(s.variables.at("a"), "prev");
    test::run_one(step("v", "set-variable", "a", "  "), s);  // blanks are stored as given
    EXPECT_EQ(s.variables.at("a"), "  ");
    test::run_one(step("v", "set-variable", "b", "{input}!"), s);
    EXPECT_EQ(s.variables.at("b"), "prev!");

    // A name that is blank after trimming gives an Error result with no output and stores nothing.
    auto empty = test::run_one(step("v", "set-variable", " \t", "x"), s);
    EXPECT_EQ(empty, (StepResult{"v", "set-variable", StepStatus::Error, std::nullopt, "variable name is empty"}));

    auto got = test::run_one(step("g", "get-variable", " b "), s);
    EXPECT_EQ(got.output, std::optional<std::string>("prev!"));
    EXPECT_EQ(s.output, std::optional<std::string>("prev!"));

    // Lookup is case-sensitive: " B " trims to "B", which is not the stored "b", and the failure
    // leaves the output as it was.
    auto missing = test::run_one(step("g", "get-variable", " B "), s);
    EXPECT_EQ(missing.message, std::optional<std::string>("variable 'B' is not set"));
    EXPECT_EQ(s.output, std::optional<std::string>("prev!"));  // a failure changes nothing
}

// Items are the output's lines with blank ones dropped, so the list here has two items, "a" and
// "b". An empty selector or "First Item" takes the first item. Digits with at most one leading "+"
// are a 1-based index, and leading zeros are allowed. Keywords are trimmed but case-sensitive. An
// index that fits in 64 bits but lies outside 1..count names the range, while one past the 64-bit
// maximum gets the generic message.
TEST(GetListItem, Selectors) {
    struct Case {
        std::optional<std::string> output;
        std::string selector;
        StepStatus status;
        std::string text;  // the item, or the message
    };
    const std::string list = "a\n\n  \nb";
    const std::string expected = "expected 'First Item', 'Last Item', 'Random Item', or a 1-based index";
    const std::vector<Case> cases = {
        {list, "2", StepStatus::Ok, "b"},
        {list, "+1", StepStatus::Ok, "a"},
        {list, "", StepStatus::Ok, "a"},
        {list, " First Item ", StepStatus::Ok, "a"},
        {list, "Last Item", StepStatus::Ok, "b"},
        {" x \r\ny\n", "1", StepStatus::Ok, " x "},  // untrimmed, line break removed
        {list, "0", StepStatus::Error, "index 0 is out of range (1-2)"},
        {list, "3", StepStatus::Error, "index 3 is out of range (1-2)"},
        {list, "007", StepStatus::Error, "index 7 is out of range (1-2)"},
        {list, "18446744073709551615", StepStatus::Error, "index 18446744073709551615 is out of range (1-2)"},
        {list, "18446744073709551616", StepStatus::Error, expected},
        {list, "first item", StepStatus::Error, expected},
        {list, "-1", StepStatus::Error, expected},
        {list, "1.0", StepStatus::Error, expected},
        {list, "+", StepStatus::Error, expected},
        {list, "++1", StepStatus::Error, expected},
        {list, "1a", StepStatus::Error, expected},
        {std::nullopt, "1", StepStatus::Error, "the current output has no list items"},
        {" \n\u3000\n", "1", StepStatus::Error, "the current output has no list items"},
    };
    for (const auto& c : cases) {
        RuntimeState s;
        s.output = c.output;
        auto r = test::run_one(step("l", "get-list-item", c.selector), s);
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(r.status, c.status);
        // On success the item also becomes the run's output; on failure the output stays
        // unchanged.
        if (c.status == StepStatus::Ok) {
            EXPECT_EQ(r.output, std::optional<std::string>(c.text));
            EXPECT_EQ(s.output, r.output);
        } else {
            EXPECT_EQ(r.message, std::optional<std::string>(c.text));
            EXPECT_EQ(s.output, c.output);
        }
    }
}

// Twenty draws must each return one of the three items, and random_index(n) must stay below n for
// each size tried.
TEST(GetListItem, RandomPicksAnItem) {
    for (int k = 0; k < 20; ++k) {
        RuntimeState s;
        s.output = "a\nb\nc";
        auto r = test::run_one(step("l", "get-list-item", "Random Item"), s);
        ASSERT_TRUE(r.output);
        EXPECT_TRUE(*r.output == "a" || *r.output == "b" || *r.output == "c");
    }
    for (std::size_t n : {1u, 2u, 7u}) EXPECT_LT(random_index(n), n);
}

// Known selectors, trimmed and case-sensitive, return one field's value; anything else, including
// a wrong case or an empty string, returns all four lines.
TEST(DeviceDetails, Selectors) {
    const std::string all = "os: linux\narch: x86_64\nfamily: unix\napp: tavrin 0.1.0";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Platform", "linux"}, {" App Version ", "0.1.0"}, {"Architecture", "x86_64"},
        {"platform", all},     {"", all},
    };
    for (const auto& [selector, text] : cases) {
        RuntimeState s;
        auto r = test::run_one(step("d", "device-details", selector), s);
        EXPECT_EQ(r.output, std::optional<std::string>(text)) << selector;
        EXPECT_EQ(s.output, r.output);
    }
}

// An empty value keeps the current output and sets stopped. A value is expanded, so "done {input}"
// over "prev" gives "done prev".
TEST(StopOutput, SetsOutputAndStops) {
    RuntimeState s;
    s.output = "prev";
    auto r = test::run_one(step("s", "stop-output", ""), s);
    EXPECT_EQ(r.output, std::optional<std::string>("prev"));
    EXPECT_TRUE(s.stopped);
    r = test::run_one(step("s", "stop-output", "done {input}"), s);  // the step itself ignores the flag
    EXPECT_EQ(s.output, std::optional<std::string>("done prev"));
}

// Matching is exact and case-sensitive on either id or name, and the first shortcut in list order
// wins. "Alpha" is list[0]'s name and list[1]'s id, so list[0] is returned.
TEST(FindShortcut, FirstMatchByIdOrName) {
    const std::vector<Shortcut> list = {shortcut("x", "Alpha", {}), shortcut("Alpha", "Beta", {}),
                                        shortcut("y", "Beta", {})};
    EXPECT_EQ(find_shortcut_by_id_or_name(list, "Alpha"), &list[0]);  // name of an earlier one wins
    EXPECT_EQ(find_shortcut_by_id_or_name(list, "Beta"), &list[1]);
    EXPECT_EQ(find_shortcut_by_id_or_name(list, "y"), &list[2]);
    EXPECT_EQ(find_shortcut_by_id_or_name(list, "alpha"), nullptr);
    EXPECT_EQ(find_shortcut_by_id_or_name(list, " x"), nullptr);
}

// The nested shortcut runs against the caller's RuntimeState, so its variables, step outputs and
// current output remain after it returns.
TEST(RunShortcut, NestedRunSharesTheState) {
    const std::vector<Shortcut> list = {
        shortcut("sub", "Sub", {step("n1", "text", "inner"), step("n2", "set-variable", "v", "set")}),
        shortcut("stopper", "Stopper", {step("n1", "text", "last"), step("n2", "stop-shortcut"),
                                        step("n3", "text", "never")}),
        shortcut("failing", "Failing", {step("n1", "get-variable", "nope"), step("n2", "text", "after"),
                                        step("n3", "ask-input")}),
        shortcut("odd", "Odd", {step("n1", "ask-input"), step("n2", "stop-shortcut"), step("n3", "text")}),
    };
    {
        RuntimeState s;
        auto results = run_steps({step("c1", "text", "outer"), step("c2", "run-shortcut", "Sub"),
                                  step("c3", "text", "{step:step-1}|{step:c1}|{v}|{input}")},
                                 s, list, "/tmp", 0, test::real_services());
        EXPECT_EQ(results[1].output, std::optional<std::string>("ran sub-shortcut 'Sub'"));
        // Outputs are also keyed by position as step-N, and the nested run overwrites the caller's
        // keys: step-1 holds "inner", not "outer", and {input} is the nested run's last output.
        EXPECT_EQ(results[2].output, std::optional<std::string>("inner|outer|set|inner"));
        EXPECT_EQ(s.stepOutputs.at("n1"), "inner");
        EXPECT_EQ(s.stepOutputs.at("step-2"), "ran sub-shortcut 'Sub'");  // the caller's own write comes last
    }
    {
        // stop-shortcut inside the nested run stops the caller as well: c2 is skipped and the
        // output stays "last".
        RuntimeState s;
        auto results = run_steps({step("c1", "run-shortcut", "stopper"), step("c2", "text", "no")}, s, list,
                                 "/tmp", 0, test::real_services());
        EXPECT_EQ(results[0].status, StepStatus::Ok);
        EXPECT_EQ(results[0].output, std::optional<std::string>("ran sub-shortcut 'Stopper'"));
        EXPECT_EQ(results[1].status, StepStatus::Skipped);
        EXPECT_EQ(s.output, std::optional<std::string>("last"));
    }
    {
        // A failing nested step turns the caller's step into an Error, but the nested run
        // continues past it and its effects remain.
        RuntimeState s;
        auto r = execute_step(step("c1", "run-shortcut", "failing"), s, list, "/tmp", 0, test::real_services());
        EXPECT_EQ(r.message, std::optional<std::string>("sub-shortcut 'Failing' reported an error"));
        EXPECT_EQ(s.output, std::optional<std::string>("after"));  // the nested changes stay
    }
    {
        RuntimeState s;  // unsupported and skipped nested steps are no error
        auto r = execute_step(step("c1", "run-shortcut", "Odd"), s, list, "/tmp", 0, test::real_services());
        EXPECT_EQ(r.status, StepStatus::Ok);
        EXPECT_TRUE(s.stopped);
    }
    {
        // The name is not trimmed, so " Sub" matches nothing, and a missing shortcut leaves
        // stepOutputs empty.
        RuntimeState s;
        auto r = execute_step(step("c1", "run-shortcut", " Sub"), s, list, "/tmp", 0, test::real_services());
        EXPECT_EQ(r.message, std::optional<std::string>("shortcut ' Sub' not found"));
        EXPECT_TRUE(s.stepOutputs.empty());
    }
}

// Each run-shortcut nests one level deeper, and a step at depth 10 or more fails with the limit
// error. A self-running shortcut therefore fails at the deepest level, and each level above
// reports only "reported an error".
TEST(RunShortcut, SelfRunStopsAtTheDepthLimit) {
    const std::vector<Shortcut> list = {
        shortcut("loop", "Loop", {step("t", "text", "x"), step("r", "run-shortcut", "loop")})};
    RuntimeState s;
    auto results = run_steps(list[0].steps, s, list, "/tmp", 0, test::real_services());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].message, std::optional<std::string>("sub-shortcut 'Loop' reported an error"));

    for (std::uint32_t depth : {9u, 10u, 11u}) {
        RuntimeState d;
        auto r = execute_step(step("r", "run-shortcut", "loop"), d, list, "/tmp", depth, test::real_services());
        const char* expected = depth >= 10 ? "max run-shortcut recursion depth exceeded"
                                           : "sub-shortcut 'Loop' reported an error";
        EXPECT_EQ(r.message, std::optional<std::string>(expected)) << depth;
    }
    // A run at depth 9 nests exactly once more before the limit.
    const std::vector<Shortcut> once = {shortcut("a", "A", {step("r", "run-shortcut", "b")}),
                                        shortcut("b", "B", {step("t", "text", "deep")})};
    RuntimeState d;
    // From depth 8, "a"'s step that runs "b" executes at depth 9 and passes. From depth 9 it
    // executes at depth 10, hits the limit, and the outer step reports an Error.
    EXPECT_EQ(execute_step(step("r", "run-shortcut", "a"), d, once, "/tmp", 8, test::real_services()).status, StepStatus::Ok);
    EXPECT_EQ(execute_step(step("r", "run-shortcut", "a"), d, once, "/tmp", 9, test::real_services()).status, StepStatus::Error);
}

// Six steps that each run their own shortcut stay within the depth limit but
// would run 6^10 steps: the run's budget of nested steps ends it, quickly and
// visibly, while a fan-out within the budget runs whole.
TEST(RunShortcut, FanOutEndsAtTheRunsStepBudget) {
    // Every step runs "fan" itself, so each level multiplies the step count by six.
    std::vector<ShortcutStep> six(6, step("r", "run-shortcut", "fan"));
    const std::vector<Shortcut> list = {shortcut("fan", "Fan", six)};
    RuntimeState s;
    auto started = std::chrono::steady_clock::now();
    auto results = run_steps(list[0].steps, s, list, "/tmp", 0, test::real_services());
    // Finishing in under five seconds shows that the step budget, not the depth limit, ended the
    // run.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0].message, std::optional<std::string>(
                                      "sub-shortcut 'Fan': run stopped: more than 10000 nested steps in one run"));
    // After the budget is spent, the later top-level steps get the bare message, without the
    // sub-shortcut prefix.
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[i].message, std::optional<std::string>("run stopped: more than 10000 nested steps in one run"));
    // The count may pass kMaxNestedSteps, but by no more than 10 * 6 = 60.
    EXPECT_LE(s.nestedSteps, kMaxNestedSteps + 10 * 6);

    // Three steps on each of seven nested levels: 9 + 27 + ... + 3^8 = 9837
    // nested steps, all within the budget.
    std::vector<Shortcut> chain = {shortcut("l0", "L", std::vector<ShortcutStep>(3, step("r", "run-shortcut", "l1")))};
    // Levels l1 to l6 each run the next level three times, and l7 holds three text steps, so the
    // deepest steps run at depth 7, below the limit.
    for (int level = 1; level < 7; ++level)
        chain.push_back(shortcut("l" + std::to_string(level), "L",
                                 std::vector<ShortcutStep>(3, step("r", "run-shortcut", "l" + std::to_string(level + 1)))));
    chain.push_back(shortcut("l7", "Leaf", std::vector<ShortcutStep>(3, step("t", "text", "x"))));
    RuntimeState ok;
    for (const auto& r : run_steps(chain[0].steps, ok, chain, "/tmp", 0, test::real_services())) EXPECT_EQ(r.status, StepStatus::Ok);
    // Only steps run inside run-shortcut are counted, not the three top-level steps of l0.
    EXPECT_EQ(ok.nestedSteps, 9837u);
}

// What one run holds in outputs and variables is bounded: past the budget the
// remaining steps fail, saying which limit was hit.
TEST(RunSteps, OutputsOfARunAreBounded) {
    // A copy with a smaller budget; the last check shows that the shared real_services() object
    // keeps its default of 256 MiB.
    StepServices services = test::real_services();
    services.run_output_budget = 1000;
    std::vector<ShortcutStep> steps(4, step("t", "text", std::string(300, 'x')));
    RuntimeState s;
    auto results = run_steps(steps, s, {}, "/tmp", 0, services);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].status, StepStatus::Ok);
    EXPECT_EQ(results[1].status, StepStatus::Ok);  // held before it: about 900 bytes
    // Past the budget the third step fails with the limit named, and the fourth fails as well.
    EXPECT_EQ(results[2].message, std::optional<std::string>("run stopped: its outputs hold more than 1000 bytes"));
    EXPECT_EQ(results[3].status, StepStatus::Error);
    EXPECT_EQ(test::real_services().run_output_budget, std::size_t{256} << 20);
}

}  // namespace
