#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "actions/catalogue.h"
#include "engine/control_steps.h"
#include "engine/dispatch.h"
#include "engine/text_steps.h"
#include "engine_test_util.h"

namespace {

using namespace tavrin;

TEST(Dispatch, SupportedTypesMatchTheCatalogue) {
    std::set<std::string_view> catalogue;
    for (const auto& row : action_catalog)
        if (row.supported) catalogue.insert(row.type);
    auto types = supported_step_types();
    std::set<std::string_view> engine(types.begin(), types.end());
    EXPECT_EQ(engine.size(), types.size());  // no type claimed twice
    EXPECT_EQ(engine, catalogue);
    EXPECT_EQ(engine.size(), 30u);
}

TEST(Dispatch, UnknownTypesAreUnsupported) {
    std::vector<std::string> types = {"Text", "text ", " text", "", "unknown"};
    for (const auto& row : action_catalog)
        if (!row.supported) types.emplace_back(row.type);
    for (const auto& type : types) {
        RuntimeState s;
        s.output = "keep";
        auto r = test::run_one(test::step("s9", type, "{input}", "p"), s);
        EXPECT_EQ(r, (StepResult{"s9", type, StepStatus::Unsupported, std::nullopt,
                                 "not supported in headless/MCP execution"}))
            << type;
        EXPECT_EQ(s.output, std::optional<std::string>("keep"));
        EXPECT_FALSE(s.stopped);
    }
}

TEST(Dispatch, EveryOwnTypeAnswers) {
    for (const auto* list : {&text_step_types(), &control_step_types()}) {
        for (std::string_view type : *list) {
            RuntimeState s;
            s.output = "a\nb";
            auto r = test::run_one(test::step("s1", std::string(type), type == "wait" ? "0" : "x"), s);
            EXPECT_NE(r.status, StepStatus::Unsupported) << type;
            EXPECT_EQ(r.stepId, "s1");
            EXPECT_EQ(r.type, type);
        }
    }
}

}  // namespace
