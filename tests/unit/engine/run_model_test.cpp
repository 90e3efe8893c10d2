/*
 * Tests how step results and runtime state are written as JSON, and how the run loop records
 * outputs. A result is printed both by the appending serializer and through a json value, and the
 * two must give the same text. State is written without secure variables. When state is read back,
 * unknown keys are allowed but a value of the wrong kind is rejected. The run tests call
 * run_steps, run_or_skip_step and run_shortcut with real step services. They check how a stop, an
 * error or a missing output changes stepOutputs, which keeps each output under the step's id and
 * under "step-<position>".
 */
#include "engine/run_model.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "engine_test_util.h"

namespace {

using namespace tavrin;
using test::step;

// Serializes into an empty string so that a case can compare the whole text the writer produces.
std::string compact(const StepResult& r) {
    std::string out;
    serialize_step_result(r, out);
    return out;
}

TEST(StepResultJson, AlwaysFiveKeysInOrder) {
    struct Case {
        StepResult result;
        std::string json;
    };
    // Every case expects all five keys in this order: an unset optional prints null, an empty
    // string prints "", and quotes, newlines and tabs are escaped.
    const std::vector<Case> cases = {
        {{"s1", "comment", StepStatus::Ok, std::nullopt, std::nullopt},
         R"({"stepId":"s1","type":"comment","status":"ok","output":null,"message":null})"},
        {{"s2", "text", StepStatus::Ok, "", std::nullopt},
         R"({"stepId":"s2","type":"text","status":"ok","output":"","message":null})"},
        {{"s3", "wait", StepStatus::Skipped, std::nullopt, "shortcut stopped"},
         R"({"stepId":"s3","type":"wait","status":"skipped","output":null,"message":"shortcut stopped"})"},
        {{"s4", "x", StepStatus::Unsupported, std::nullopt, std::string(kUnsupportedMessage)},
         R"({"stepId":"s4","type":"x","status":"unsupported","output":null,"message":"not supported in headless/MCP execution"})"},
        {{"q\"\n", "get-variable", StepStatus::Error, std::nullopt, "bad\tthing"},
         R"({"stepId":"q\"\n","type":"get-variable","status":"error","output":null,"message":"bad\tthing"})"},
        // Invalid bytes never make the writer throw.
        {{"s5", "text", StepStatus::Ok, "a\xff", std::nullopt},
         "{\"stepId\":\"s5\",\"type\":\"text\",\"status\":\"ok\",\"output\":\"a\xEF\xBF\xBD\",\"message\":null}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact(c.result), c.json);
        // The streaming writer and the dumped json value must match byte for byte, so a change to
        // one path needs the same change in the other.
        EXPECT_EQ(json::dump(step_result_to_json(c.result)), c.json);
    }
    // The leading "[" shows that serialize_step_result appends to the buffer rather than replacing
    // its contents.
    std::string buf = "[";
    serialize_step_result(cases[0].result, buf);
    EXPECT_EQ(buf, "[" + cases[0].json);  // appends
}

TEST(RuntimeStateJson, WritesFourKeysWithoutSecrets) {
    RuntimeState s;
    s.variables["city"] = "Oslo";
    s.stepOutputs["step-1"] = "";
    s.secureVariables["OPENAI_API_KEY"] = "sk-secret";
    // An unset output prints null and stopped prints false, while an empty step output still
    // appears as "".
    EXPECT_EQ(json::dump(runtime_state_to_json(s)),
              R"({"variables":{"city":"Oslo"},"stepOutputs":{"step-1":""},"output":null,"stopped":false})");
    // Setting output to "" changes null to "", so an empty output and no output are written
    // differently.
    s.output = "";
    s.stopped = true;
    EXPECT_EQ(json::dump(runtime_state_to_json(s)),
              R"({"variables":{"city":"Oslo"},"stepOutputs":{"step-1":""},"output":"","stopped":true})");
}

TEST(RuntimeStateJson, Reads) {
    // Every key is optional: an empty object reads as empty maps, no output and not stopped.
    auto fresh = runtime_state_from_value(nlohmann::json::object());
    ASSERT_TRUE(fresh.ok());
    EXPECT_TRUE(fresh->variables.empty());
    EXPECT_TRUE(fresh->stepOutputs.empty());
    EXPECT_FALSE(fresh->output);
    EXPECT_FALSE(fresh->stopped);

    // An unknown key such as "other" is skipped rather than rejected.
    auto full = runtime_state_from_value(nlohmann::json::parse(
        R"({"variables":{"a":"1"},"stepOutputs":{"s":"x"},"output":"","stopped":true,"other":5,
            "secureVariables":{"K":"v"}})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->variables.at("a"), "1");
    EXPECT_EQ(full->stepOutputs.at("s"), "x");
    EXPECT_EQ(full->output, std::optional<std::string>(""));
    EXPECT_TRUE(full->stopped);
    EXPECT_TRUE(full->secureVariables.empty());  // never read from JSON

    // A null output reads back as no output, the same form the writer uses for an unset one.
    auto null_output = runtime_state_from_value(nlohmann::json::parse(R"({"output":null})"));
    ASSERT_TRUE(null_output.ok());
    EXPECT_FALSE(null_output->output);
}

TEST(RuntimeStateJson, RejectsWrongKinds) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Each message names the kind found and the kind expected; null is allowed for output but not
    // for stopped, and a value that is not an object is refused as a whole.
    const std::vector<Case> cases = {
        {R"({"output":5})", "invalid type: integer `5`, expected a string"},
        {R"({"stopped":null})", "invalid type: unit value, expected a boolean"},
        {R"({"stopped":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"variables":{"a":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"stepOutputs":[]})", "invalid type: sequence, expected a map"},
        {R"("state")", "invalid type: string \"state\", expected struct RuntimeState"},
    };
    for (const auto& c : cases) {
        auto r = runtime_state_from_value(nlohmann::json::parse(c.json));
        ASSERT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
}

TEST(RunSteps, EmptyListLeavesStateAlone) {
    RuntimeState s;
    s.output = "keep";
    // An empty list returns no results and leaves the existing output and stepOutputs untouched.
    EXPECT_TRUE(run_steps({}, s, {}, "/tmp", 0, test::real_services()).empty());
    EXPECT_EQ(s.output, std::optional<std::string>("keep"));
    EXPECT_TRUE(s.stepOutputs.empty());
}

TEST(RunSteps, RecordsOutputsUnderIdThenPosition) {
    RuntimeState s;
    // Positions count from 1: step 1 writes "one" under a and step-1; step 3 overwrites a with
    // "three"; step 4, whose id is "step-1", overwrites step-1 with "four" and adds step-4; steps
    // 2 and 5 record nothing, so step 6 sees "four" and turns it into "four!".
    const std::vector<ShortcutStep> steps = {
        step("a", "text", "one"),
        step("note", "comment"),                       // no output: records nothing
        step("a", "text", "three"),                    // same id as step 1
        step("step-1", "text", "four"),                // id names another position
        step("bad", "get-variable", "missing"),        // error: records nothing
        step("e", "text", "{input}!"),                 // sees the unchanged output
        step("empty", "replace-text", "x"),            // the empty output is recorded
    };
    s.output = std::nullopt;
    auto results = run_steps(steps, s, {}, "/tmp", 0, test::real_services());
    ASSERT_EQ(results.size(), steps.size());
    // Index 4 is the fifth step, a get-variable of a name that was never set.
    EXPECT_EQ(results[4].status, StepStatus::Error);
    EXPECT_EQ(s.stepOutputs, (std::map<std::string, std::string>{
                                 {"a", "three"},
                                 {"step-1", "four"},  // step 1 wrote "one"; step 4 wrote its id
                                 {"step-3", "three"},
                                 {"step-4", "four"},
                                 {"e", "four!"},
                                 {"step-6", "four!"},
                                 {"empty", "four!"},
                                 {"step-7", "four!"},
                             }));
    EXPECT_FALSE(s.stepOutputs.contains("step-2"));
    EXPECT_FALSE(s.stepOutputs.contains("step-5"));
}

// The rule one step of a run goes through, alone (the single-step command) or
// in the loop: a stopped run skips it before anything else, a run going on
// keeps its output under its id and, with a position, under "step-<n>" too.
TEST(RunOrSkipStep, SkipsOrRunsAndRecords) {
    struct Case {
        const char* name;
        bool stopped;
        std::size_t position;
        ShortcutStep step;
        StepStatus status;
        std::map<std::string, std::string> outputs;
    };
    // Position 0 records the output only under the id, while position 3 also records it under
    // step-3; a stop or an error records nothing.
    const Case cases[] = {
        {"alone", false, 0, step("a", "text", "one"), StepStatus::Ok, {{"a", "one"}}},
        {"in a run", false, 3, step("a", "text", "one"), StepStatus::Ok, {{"a", "one"}, {"step-3", "one"}}},
        {"no output", false, 2, step("c", "comment"), StepStatus::Ok, {}},
        {"error", false, 2, step("g", "get-variable", "missing"), StepStatus::Error, {}},
        {"stopped", true, 2, step("a", "text", "one"), StepStatus::Skipped, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeState s;
        s.stopped = c.stopped;
        auto r = run_or_skip_step(c.step, c.position, s, {}, "/tmp", 0, test::real_services());
        EXPECT_EQ(r.stepId, c.step.id);
        EXPECT_EQ(r.status, c.status);
        if (c.stopped) {
            EXPECT_EQ(r.message, std::optional<std::string>("shortcut stopped"));
        }
        EXPECT_EQ(s.stepOutputs, c.outputs);
    }
}

// A stopped run reports its remaining steps as skipped even when it holds more
// than its output budget.
TEST(RunSteps, SkippingComesBeforeTheBudget) {
    StepServices services = test::real_services();
    // The 4-byte budget is smaller than the 14-byte value of the stop-output step, yet the next
    // step comes out Skipped rather than failing on the budget.
    services.run_output_budget = 4;
    RuntimeState s;
    auto results = run_steps({step("o", "stop-output", "more than four"), step("t", "text", "x")}, s, {}, "/tmp", 0,
                             services);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, StepStatus::Ok);
    EXPECT_EQ(results[1].status, StepStatus::Skipped);
}

TEST(RunSteps, StopSkipsTheRest) {
    const std::vector<ShortcutStep> steps = {
        step("s1", "text", "hi"), step("s2", "stop-shortcut"), step("s3", "text", "no"),
        step("s4", "set-variable", "v"), step("s5", "unknown-type")};
    RuntimeState s;
    auto results = run_steps(steps, s, {}, "/tmp", 0, test::real_services());
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[1], (StepResult{"s2", "stop-shortcut", StepStatus::Ok, std::nullopt, std::nullopt}));
    for (std::size_t k = 2; k < 5; ++k)
        EXPECT_EQ(results[k], (StepResult{steps[k].id, steps[k].type, StepStatus::Skipped, std::nullopt,
                                          "shortcut stopped"}));
    EXPECT_TRUE(s.stopped);
    // The stop does not clear the output, which stays "hi" from s1.
    EXPECT_EQ(s.output, std::optional<std::string>("hi"));
    EXPECT_TRUE(s.variables.empty());
}

TEST(RunShortcut, FreshStateEachRun) {
    const std::vector<ShortcutStep> steps = {step("s1", "get-variable", "x"), step("s2", "set-variable", "x", "1"),
                                             step("s3", "text", "{OPENAI_API_KEY}")};
    // Round two must match round one: if state carried over, the x set by s2 would let s1 succeed.
    for (int round = 0; round < 2; ++round) {
        auto results = run_shortcut(steps, {}, "/tmp", {{"OPENAI_API_KEY", "sk"}}, test::real_services());
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].status, StepStatus::Error);
        // The name passed in the fourth argument is not filled into the text step, so s3's output
        // keeps the placeholder as written.
        EXPECT_EQ(results[2].output, std::optional<std::string>("{OPENAI_API_KEY}"));
    }
}

}  // namespace
