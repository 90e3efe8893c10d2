/*
 * Checks the dispatch table against the action catalogue. The handler lists of the five step
 * families together claim exactly thirty types, each only once, and the catalogue rows that
 * runs_step_type accepts are exactly those thirty. Any other type, including a case or whitespace
 * variant of a real one, gets an Unsupported result that leaves the state alone. Every text and
 * control handler answers with its own step id and type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "actions/catalogue.h"
#include "engine/calculator.h"
#include "engine/control_steps.h"
#include "engine/dispatch.h"
#include "engine/system_steps.h"
#include "engine/text_steps.h"
#include "engine/web_steps.h"
#include "engine_test_util.h"

namespace {

using namespace tavrin;

// The dispatch table runs exactly these thirty catalogue types.
TEST(Dispatch, RunsTheHeadlessThirty) {
    const std::set<std::string_view> expected = {
        "show-result",   "comment",        "set-variable",    "get-variable",   "get-list-item",
        "count",         "wait",           "text",            "get-text",       "combine-text",
        "replace-text",  "split",          "change-case",     "trim-whitespace", "openai-response",
        "nimbra-response", "nimbra-chat",  "send-email",      "web-request",    "open-url",
        "device-details", "copy-clipboard", "save-file",      "list-folder",    "create-folder",
        "run-shortcut",  "run-shell-command", "calculate",    "stop-shortcut",  "stop-output",
    };
    // Gathered into a vector first, so that a duplicated type shows up as a size difference once
    // the set drops it.
    std::vector<std::string_view> types;
    for (std::span<const StepHandler> family : {text_step_handlers(), control_step_handlers(),
                                                calculator_step_handlers(), system_step_handlers(),
                                                web_step_handlers()})
        for (const StepHandler& handler : family) types.push_back(handler.type);
    std::set<std::string_view> engine(types.begin(), types.end());
    EXPECT_EQ(engine.size(), types.size());  // no type claimed by two families, nor twice by one
    EXPECT_EQ(engine, expected);
    std::set<std::string_view> catalogue;
    // Only rows the engine runs are kept; the others are front-end types.
    for (const auto& row : action_catalog)
        if (runs_step_type(row.type)) catalogue.insert(row.type);
    EXPECT_EQ(catalogue, expected);
    // The front end performs these itself; the back end does not claim them.
    for (auto t : {"ask-input", "alert", "speak", "notification"}) EXPECT_FALSE(runs_step_type(t)) << t;
    // Matching is exact, with no case folding or trimming.
    for (auto t : {"Text", "text ", ""}) EXPECT_FALSE(runs_step_type(t)) << t;
}

TEST(Dispatch, UnknownTypesAreUnsupported) {
    std::vector<std::string> types = {"Text", "text ", " text", "", "unknown"};
    for (const auto& row : action_catalog)
        if (!runs_step_type(row.type)) types.emplace_back(row.type);
    for (const auto& type : types) {
        RuntimeState s;
        s.output = "keep";
        // Even with a placeholder value and a parameter, an unsupported step yields no output and
        // leaves both the output and stopped unchanged.
        auto r = test::run_one(test::step("s9", type, "{input}", "p"), s);
        EXPECT_EQ(r, (StepResult{"s9", type, StepStatus::Unsupported, std::nullopt,
                                 "not supported in headless/MCP execution"}))
            << type;
        EXPECT_EQ(s.output, std::optional<std::string>("keep"));
        EXPECT_FALSE(s.stopped);
    }
}

TEST(Dispatch, EveryOwnTypeAnswers) {
    for (std::span<const StepHandler> family : {text_step_handlers(), control_step_handlers()}) {
        for (const StepHandler& handler : family) {
            const std::string_view type = handler.type;
            RuntimeState s;
            s.output = "a\nb";
            // The prior two-line output gives list steps items to work on; wait gets "0" and every
            // other type gets "x".
            auto r = test::run_one(test::step("s1", std::string(type), type == "wait" ? "0" : "x"), s);
            EXPECT_NE(r.status, StepStatus::Unsupported) << type;
            EXPECT_EQ(r.stepId, "s1");
            EXPECT_EQ(r.type, type);
        }
    }
}

}  // namespace
