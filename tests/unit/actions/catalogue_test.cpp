/*
 * Pins down the action catalogue table and the helpers built on it: the category of every row,
 * unique types with filled texts, the title lookup, category filtering and the pretty JSON
 * listing. The tests read action_catalog directly and compare the helpers' answers to it.
 * Reordering, adding or removing rows therefore changes the fixed row numbers, counts and indexes
 * used here. The JSON test passes a predicate that decides the supported field for each type, then
 * parses the whole listing back to check rows by position.
 */
#include "actions/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

// Each block names a category and its 1-based first and last rows. Together they cover rows 1 to
// 62 with no gap, so a row moved to another category or inserted mid-table fails at its row
// number.
TEST(ActionCatalog, CategoriesAreContiguousBlocksInOrder) {
    struct Block {
        std::string_view category;
        std::size_t first, last;  // 1-based rows
    };
    const std::vector<Block> blocks = {
        {"Scripting", 1, 14}, {"Text", 15, 23},  {"OpenAI", 24, 31}, {"Nimbra", 32, 34},
        {"Media", 35, 41},    {"Apps", 42, 51},  {"Files", 52, 56},  {"Utilities", 57, 62},
    };
    // ASSERT stops the test on a wrong size, so the row loop below never indexes past the table's
    // end.
    ASSERT_EQ(action_catalog.size(), 62u);
    for (const auto& b : blocks)
        for (std::size_t row = b.first; row <= b.last; ++row)
            EXPECT_EQ(action_catalog[row - 1].category, b.category) << "row " << row;
}

// Types must be distinct, since a repeat makes the set insert report false. Titles and
// descriptions must be non-empty, and every description ends with a period.
TEST(ActionCatalog, TypesUniqueAndTextsFilled) {
    std::set<std::string_view> types;
    for (const auto& row : action_catalog) {
        EXPECT_TRUE(types.insert(row.type).second) << row.type;
        EXPECT_FALSE(row.title.empty()) << row.type;
        EXPECT_FALSE(row.description.empty()) << row.type;
        EXPECT_EQ(row.description.back(), '.') << row.type;
    }
}

// Index 46 is row 47, checked by both type and title, which shows that a title need not repeat the
// type's wording.
TEST(ActionCatalog, EndsOfTheTable) {
    EXPECT_EQ(action_catalog.front().type, "show-result");
    EXPECT_EQ(action_catalog.back().type, "summarize-text");
    EXPECT_EQ(action_catalog[46].type, "web-request");
    EXPECT_EQ(action_catalog[46].title, "Get Contents of URL");
}

// action_title matches the type exactly: a different case, a leading space, the empty text or an
// unknown type all come back unchanged as the title.
TEST(ActionTitle, ExactMatchOrTypeItself) {
    struct Case {
        std::string type, title;
    };
    const std::vector<Case> cases = {
        {"web-request", "Get Contents of URL"},
        {"nimbra-chat", "Nimbra Chat"},
        {"run-shell-command", "Run Shell Script"},
        {"Web-Request", "Web-Request"},
        {" web-request", " web-request"},
        {"", ""},
        {"no-such-type", "no-such-type"},
    };
    for (const auto& c : cases) EXPECT_EQ(action_title(c.type), c.title) << "'" << c.type << "'";
}

// Without a category the filter returns all 62 rows. With one, it compares the whole name ignoring
// ASCII case and keeps table order, as the first and last Files rows show. It gives nothing for an
// empty name, a padded name or a prefix such as 'File'.
TEST(FilterActions, ByCategoryIgnoringAsciiCase) {
    EXPECT_EQ(filter_actions_by_category(std::nullopt).size(), 62u);

    auto files = filter_actions_by_category("files");
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files.front().type, "save-file");
    EXPECT_EQ(files.back().type, "extract-pdf-text");

    EXPECT_EQ(filter_actions_by_category("OPENAI").size(), 8u);
    EXPECT_EQ(filter_actions_by_category("Nimbra").size(), 3u);
    EXPECT_TRUE(filter_actions_by_category("").empty());
    EXPECT_TRUE(filter_actions_by_category(" Files").empty());
    EXPECT_TRUE(filter_actions_by_category("File").empty());
}

// The supported column is whatever the given test answers for each type.
bool only_nimbra_response(std::string_view type) { return type == "nimbra-response"; }

// Fields come out in the order type, title, category, description, supported, indented by two
// spaces. An empty span, or an empty filter result, prints as '[]' with no line break. The full
// listing is parsed with ordered_json so indexes follow the table, and every row the predicate
// does not name comes out unsupported.
TEST(ActionsJson, PrettyRowsInFieldOrder) {
    auto rows = filter_actions_by_category("nimbra");
    // A span over only the first row of the filtered block, which is the one type the predicate
    // answers true for.
    std::span<const ActionInfo> first(rows.data(), 1);
    EXPECT_EQ(actions_to_pretty_json(first, only_nimbra_response),
              "[\n"
              "  {\n"
              "    \"type\": \"nimbra-response\",\n"
              "    \"title\": \"Nimbra Text Response\",\n"
              "    \"category\": \"Nimbra\",\n"
              "    \"description\": \"Calls a local Nimbra (OpenAI-compatible) server with a prompt and "
              "optional previous output.\",\n"
              "    \"supported\": true\n"
              "  }\n"
              "]");
    EXPECT_EQ(actions_to_pretty_json({}, only_nimbra_response), "[]");
    EXPECT_EQ(actions_to_pretty_json(filter_actions_by_category("nope"), only_nimbra_response), "[]");

    auto all = nlohmann::ordered_json::parse(actions_to_pretty_json(action_catalog, only_nimbra_response));
    ASSERT_EQ(all.size(), 62u);
    EXPECT_EQ(all[1]["type"], "ask-input");
    EXPECT_EQ(all[1]["supported"], false);
    EXPECT_EQ(all[32]["type"], "nimbra-chat");
    EXPECT_EQ(all[32]["supported"], false);
    EXPECT_EQ(all[61]["title"], "Summarize Text");
}

}  // namespace
