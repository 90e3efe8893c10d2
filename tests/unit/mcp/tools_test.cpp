/*
 * Tests the MCP tool layer against a real vault kept in a temporary config folder. The McpTools
 * fixture seeds shortcuts through AppState::edit_shortcuts and calls call_tool with a read-write
 * flag. It unwraps the reply into a JsonRpcError for malformed calls or a result whose single text
 * item is compared verbatim, with isError marking tool failures. Standalone tests cover result
 * shapes, argument parsing, timestamps and the pretty printers without any vault. Several tests
 * snapshot the files on disk around a call to show that a refused or failed change writes nothing.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "actions/catalogue.h"
#include "core/json.h"
#include "engine/step_services.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "vault/save_lock.h"
#include "vault/store.h"
#include "support/json_texts.h"
#include "test_support.h"

namespace tavrin {
namespace {

// One set of step services is built once and passed to every tool call.
const StepServices kServices = default_step_services();

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Steps get the ids step-1, step-2 and so on in order, and actionsCount is kept equal to the step
// count, as a loaded shortcut carries them.
Shortcut make_shortcut(std::string id, std::string name, std::string category,
                       std::vector<ShortcutStep> steps = {}) {
    Shortcut s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.icon = "bolt";
    s.color = "green";
    s.category = std::move(category);
    s.steps = std::move(steps);
    for (std::size_t i = 0; i < s.steps.size(); ++i) s.steps[i].id = "step-" + std::to_string(i + 1);
    s.actionsCount = static_cast<std::uint32_t>(s.steps.size());
    return s;
}

ShortcutStep make_step(std::string type, std::string value) {
    ShortcutStep step;
    step.type = std::move(type);
    step.title = step.type;
    step.value = std::move(value);
    return step;
}

// Members initialise in declaration order, so dir must come before config and config before state.
// The vault folder dir/tavrin does not exist until a write creates it.
class McpTools : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::string config = dir.path() + "/tavrin";
    AppState state{config, action_title};

    // ASSERT inside a void helper only returns from the helper, so a failed seed marks the test
    // failed but the caller keeps running.
    void seed(const std::vector<Shortcut>& shortcuts) {
        ASSERT_TRUE(state.edit_shortcuts([&](std::vector<Shortcut>& list) {
            list = shortcuts;
            return true;
        }));
    }

    // Pass read_write as false to exercise the read-only refusals.
    ToolReply call(std::string_view name, const Json& args, bool read_write = true) {
        return call_tool(state, read_write, kServices, name, args);
    }

    // The text of a result, with its error flag.
    static std::string text_of(const ToolReply& reply, bool expect_error = false) {
        // A JSON-RPC error is recorded as a failure and an empty string is returned, so the
        // caller's comparison fails too.
        const Json* result = std::get_if<Json>(&reply);
        if (!result) {
            ADD_FAILURE() << "JSON-RPC error: " << std::get<JsonRpcError>(reply).message;
            return "";
        }
        // isError must be present exactly when an error is expected, and the content must be a
        // single text item.
        EXPECT_EQ(result->contains("isError"), expect_error) << result->dump();
        if (expect_error) {
            EXPECT_EQ(result->at("isError"), true);
        }
        EXPECT_EQ(result->at("content").size(), 1u);
        EXPECT_EQ(result->at("content")[0].at("type"), "text");
        return result->at("content")[0].at("text").get<std::string>();
    }

    // Parses the list_shortcuts text and keeps only the ids, in listing order.
    std::vector<std::string> listed_ids(const Json& args) {
        std::vector<std::string> ids;
        for (const Json& row : Json::parse(text_of(call("list_shortcuts", args)))) {
            ids.push_back(row.at("id").get<std::string>());
        }
        return ids;
    }
};

TEST(McpToolResult, Shapes) {
    // Keys come out sorted in the compact dump, which is why isError follows content.
    EXPECT_EQ(json::dump(tool_text_result("hi")), R"({"content":[{"text":"hi","type":"text"}]})");
    EXPECT_EQ(json::dump(tool_error_result("no")),
              R"({"content":[{"text":"no","type":"text"}],"isError":true})");
}

// An unset description prints as null, and quotes inside it are escaped.
TEST_F(McpTools, ListShortcutsSummariesAndCategoryFilter) {
    Shortcut a = make_shortcut("a", "Alpha", "Starter Shortcuts", {make_step("uppercase", "")});
    Shortcut b = make_shortcut("b", "Beta", "Work");
    b.description = "Does \"work\"";
    seed({a, b});

    EXPECT_EQ(text_of(call("list_shortcuts", Json::object())),
              "[\n"
              "  {\n"
              "    \"actionsCount\": 1,\n"
              "    \"category\": \"Starter Shortcuts\",\n"
              "    \"description\": null,\n"
              "    \"id\": \"a\",\n"
              "    \"name\": \"Alpha\"\n"
              "  },\n"
              "  {\n"
              "    \"actionsCount\": 0,\n"
              "    \"category\": \"Work\",\n"
              "    \"description\": \"Does \\\"work\\\"\",\n"
              "    \"id\": \"b\",\n"
              "    \"name\": \"Beta\"\n"
              "  }\n"
              "]");
    // The category filter is a whole-string, case-insensitive match, so "Wor" matches nothing. A
    // non-string category or arguments that are not an object are ignored, and everything is
    // listed.
    EXPECT_EQ(listed_ids({{"category", "starter shortcuts"}}), std::vector<std::string>{"a"});
    EXPECT_EQ(listed_ids({{"category", "WORK"}}), std::vector<std::string>{"b"});
    EXPECT_EQ(listed_ids({{"category", "Wor"}}), std::vector<std::string>{});
    EXPECT_EQ(listed_ids({{"category", 5}}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(listed_ids(Json::array({"Work"})), (std::vector<std::string>{"a", "b"}));
}

// The listing's text is written directly; it must match what the JSON library
// prints for the same summaries, byte for byte.
TEST(McpSummaryText, MatchesTheLibrarysPrettyPrint) {
    // Each escape test text is rotated through id, name, category and description, so every text
    // lands in every field. Every other description is left unset, and the first summary carries
    // the largest uint32 count, 4294967295.
    const std::vector<std::string> texts = tavrin::testing::json_escape_texts();
    std::vector<ShortcutSummary> summaries;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ShortcutSummary s;
        s.id = texts[i];
        s.name = texts[(i + 1) % texts.size()];
        s.category = texts[(i + 2) % texts.size()];
        if (i % 2 == 0) s.description = texts[(i + 3) % texts.size()];
        s.actionsCount = i == 0 ? 4294967295u : static_cast<std::uint32_t>(i);
        summaries.push_back(s);
    }
    // The cases are the empty list, a single item and the full set.
    const std::vector<std::vector<ShortcutSummary>> cases = {
        {}, {summaries[0]}, summaries,
        // Invalid UTF-8 is replaced as the library replaces it.
        {ShortcutSummary{"bad \xC3 byte", "\xFF\xFE", std::string("\xE2\x82"), "ok", 1}},
    };
    for (const auto& list : cases) {
        EXPECT_EQ(shortcut_summaries_pretty(list), json::dump_pretty(shortcut_summaries(list)));
    }
}

// Listing an empty vault returns "[]" without creating the config folder.
TEST_F(McpTools, ListShortcutsOfAnEmptyVault) {
    EXPECT_EQ(text_of(call("list_shortcuts", Json::object())), "[]");
    EXPECT_FALSE(fs::exists(config)) << "a read creates nothing";
}

// The seed lists second before first, yet the load returns "one" first because folder A is read
// before folder B. "two" is the id of one shortcut and the name of the other, and the
// earlier-loaded one wins. Matching is exact, so case and a leading space make a lookup miss.
TEST_F(McpTools, GetShortcutByIdOrNameEarlierWins) {
    // Folder A loads before folder B.
    Shortcut first = make_shortcut("one", "two", "A", {make_step("uppercase", "x")});
    Shortcut second = make_shortcut("two", "Second", "B");
    seed({second, first});
    const std::vector<Shortcut> loaded = load_shortcuts(state);
    ASSERT_EQ(loaded.size(), 2u);
    ASSERT_EQ(loaded[0].id, "one");

    EXPECT_EQ(text_of(call("get_shortcut", {{"id", "two"}})), serialize_shortcut_pretty(loaded[0]));
    EXPECT_EQ(text_of(call("get_shortcut", {{"id", "Second"}})), serialize_shortcut_pretty(loaded[1]));
    EXPECT_EQ(text_of(call("get_shortcut", {{"id", "one"}})), serialize_shortcut_pretty(loaded[0]));
    EXPECT_EQ(text_of(call("get_shortcut", {{"id", "second"}}), true), "Shortcut 'second' not found");
    EXPECT_EQ(text_of(call("get_shortcut", {{"id", " two"}}), true), "Shortcut ' two' not found");
}

TEST_F(McpTools, MissingRequiredArgumentsAreJsonRpcErrors) {
    // -32602 is the JSON-RPC invalid-params code.
    const JsonRpcError missing_id{-32602, "Missing 'id' argument"};
    const JsonRpcError missing_name{-32602, "Missing 'name' argument"};
    struct Case {
        const char* tool;
        Json args;
        JsonRpcError error;
    };
    // A required argument that is missing, non-string or null, or arguments that are not an
    // object, give a JSON-RPC error rather than a tool error.
    const std::vector<Case> cases = {
        {"get_shortcut", {{"id", 7}}, missing_id},
        {"get_shortcut", Json::object(), missing_id},
        {"get_shortcut", "id", missing_id},
        {"delete_shortcut", {{"id", nullptr}}, missing_id},
        {"execute_shortcut", {{"name", "x"}}, missing_id},
        {"create_shortcut", {{"steps", Json::array()}}, missing_name},
        {"create_shortcut", Json::array(), missing_name},
    };
    for (const Case& c : cases) {
        const ToolReply reply = call(c.tool, c.args);
        ASSERT_TRUE(std::holds_alternative<JsonRpcError>(reply)) << c.tool << " " << c.args.dump();
        EXPECT_EQ(std::get<JsonRpcError>(reply), c.error) << c.tool << " " << c.args.dump();
    }
}

// In read-only mode each changing tool refuses before reading its arguments. Even empty or
// non-object arguments therefore get the refusal as a tool error, and the vault keeps its one
// shortcut.
TEST_F(McpTools, ReadOnlyRefusalsComeBeforeArgumentChecks) {
    seed({make_shortcut("a", "Alpha", "A")});
    struct Case {
        const char* tool;
        Json args;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"create_shortcut", Json::object(),
         "Error: Write operations are disabled because this MCP server is in read-only mode."},
        {"delete_shortcut", {{"id", "a"}},
         "Error: Delete operations are disabled because this MCP server is in read-only mode."},
        {"delete_shortcut", 3,
         "Error: Delete operations are disabled because this MCP server is in read-only mode."},
        {"execute_shortcut", {{"id", "a"}},
         "Error: Execution is disabled because this MCP server is in read-only mode."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(call(c.tool, c.args, false), true), c.refusal) << c.tool;
    }
    EXPECT_EQ(load_shortcuts(state).size(), 1u);
}

TEST_F(McpTools, ListFolders) {
    // The list includes folders that exist on disk with no shortcuts in them, is sorted by name,
    // and ignores unknown arguments.
    EXPECT_EQ(text_of(call("list_folders", Json::object())), "[]");
    seed({make_shortcut("a", "A", "Zeta"), make_shortcut("b", "B", "Alpha")});
    fs::create_directories(config + "/Empty One");
    EXPECT_EQ(text_of(call("list_folders", {{"ignored", true}})),
              "[\n  \"Alpha\",\n  \"Empty One\",\n  \"Zeta\"\n]");
}

TEST_F(McpTools, ListActionsAllOrByCategory) {
    const Json all = Json::parse(text_of(call("list_actions", Json::object())));
    // The catalogue is pinned at 62 records, so adding or removing an action means updating this
    // count.
    ASSERT_EQ(all.size(), 62u);
    EXPECT_EQ(all, Json::parse(text_of(call("list_actions", {{"category", 3}}))));
    const std::string first = text_of(call("list_actions", Json::object()));
    // The first key of the first row is "type", which shows that rows keep the catalogue's field
    // order rather than sorted keys.
    EXPECT_EQ(first.rfind("[\n  {\n    \"type\": ", 0), 0u) << "rows keep the record order";

    // A string category is matched case-insensitively, and the test checks that the filtered rows
    // are exactly the catalogue's Files rows.
    const Json files = Json::parse(text_of(call("list_actions", {{"category", "files"}})));
    ASSERT_FALSE(files.empty());
    std::size_t in_catalogue = 0;
    for (const Json& row : all) in_catalogue += row.at("category") == "Files";
    EXPECT_EQ(files.size(), in_catalogue);
    for (const Json& row : files) EXPECT_EQ(row.at("category"), "Files");
    EXPECT_EQ(text_of(call("list_actions", {{"category", "Nope"}})), "[]");
}

// The name is stored exactly as given, spaces included. Icon, color and category fall back to
// defaults, and the generated id starts with "shortcut-".
TEST_F(McpTools, CreateWithOnlyANameUsesDefaults) {
    const std::string text = text_of(call("create_shortcut", {{"name", " Spaced "}}));
    const std::vector<Shortcut> loaded = load_shortcuts(state);
    ASSERT_EQ(loaded.size(), 1u);
    const Shortcut& s = loaded[0];
    EXPECT_EQ(text, "Successfully created shortcut ' Spaced ' (id: " + s.id + ")");
    EXPECT_EQ(s.id.rfind("shortcut-", 0), 0u);
    EXPECT_EQ(s.name, " Spaced ");
    EXPECT_EQ(s.icon, "command");
    EXPECT_EQ(s.color, "blue");
    EXPECT_EQ(s.category, "Starter Shortcuts");
    EXPECT_EQ(s.description, std::nullopt);
    EXPECT_EQ(s.actionsCount, 0u);
    EXPECT_TRUE(s.steps.empty());
}

// Malformed steps are never rejected. A non-object step becomes an empty one, and non-string type
// or value become empty. A known type without a title takes the catalogue title, an explicitly
// empty title stays empty, and only string params are kept. A non-string icon falls back to the
// default, while an empty description stays present as "".
TEST(McpCreateArguments, StepsReadLeniently) {
    const Json args = {
        {"name", "Steps"},
        {"category", "Work"},
        {"description", ""},
        {"icon", 5},
        {"color", "red"},
        {"steps", Json::array({
                      {{"type", "replace-text"}},
                      "bare text",
                      {{"type", "no-such-type"},
                       {"title", ""},
                       {"value", "v"},
                       {"parameter", ""},
                       {"params", {{"to", "a@b.c"}, {"count", 3}, {"flag", true}}}},
                      {{"type", 7}, {"value", 8}, {"params", "x"}},
                  })},
    };
    const Shortcut s = shortcut_from_create_arguments(args);
    EXPECT_EQ(s.name, "Steps");
    EXPECT_EQ(s.category, "Work");
    EXPECT_EQ(s.description, std::optional<std::string>(""));
    EXPECT_EQ(s.icon, "command");
    EXPECT_EQ(s.color, "red");
    EXPECT_EQ(s.actionsCount, 4u);
    ASSERT_EQ(s.steps.size(), 4u);

    EXPECT_EQ(s.steps[0].id, "step-1");
    EXPECT_EQ(s.steps[0].type, "replace-text");
    EXPECT_EQ(s.steps[0].title, "Replace Text");
    EXPECT_EQ(s.steps[0].value, "");
    EXPECT_EQ(s.steps[0].parameter, std::nullopt);

    EXPECT_EQ(s.steps[1].id, "step-2");
    EXPECT_EQ(s.steps[1].type, "");
    EXPECT_EQ(s.steps[1].title, "");
    EXPECT_EQ(s.steps[1].value, "");

    EXPECT_EQ(s.steps[2].title, "");
    EXPECT_EQ(s.steps[2].value, "v");
    EXPECT_EQ(s.steps[2].parameter, std::optional<std::string>(""));
    EXPECT_EQ(s.steps[2].params, (std::map<std::string, std::string>{{"to", "a@b.c"}}));

    EXPECT_EQ(s.steps[3].type, "");
    EXPECT_EQ(s.steps[3].value, "");
    EXPECT_TRUE(s.steps[3].params.empty());
}

// New shortcuts are appended after existing ones, and two creates in quick succession still get
// distinct ids.
TEST_F(McpTools, CreateAppendsAndIdsDiffer) {
    seed({make_shortcut("a", "Alpha", "Starter Shortcuts")});
    text_of(call("create_shortcut", {{"name", "One"}}));
    text_of(call("create_shortcut", {{"name", "Two"}}));
    const std::vector<Shortcut> loaded = load_shortcuts(state);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].id, "a");
    EXPECT_NE(loaded[1].id, loaded[2].id);
    EXPECT_EQ(loaded[2].id.rfind("shortcut-", 0), 0u);
}

TEST(McpTimestamp, DecimalAndStrictlyIncreasing) {
    // Over 1000 consecutive calls the text is all digits with no leading zero.
    std::string previous = timestamp_nanos_text();
    for (int i = 0; i < 1000; ++i) {
        const std::string next = timestamp_nanos_text();
        ASSERT_FALSE(next.empty());
        EXPECT_NE(next[0], '0');
        EXPECT_EQ(next.find_first_not_of("0123456789"), std::string::npos);
        // Same length for the next few centuries, so text order is number order.
        ASSERT_EQ(next.size(), previous.size());
        EXPECT_GT(next, previous);
        previous = next;
    }
}

TEST_F(McpTools, CreateReportsAFailedSave) {
    // A category containing a slash cannot be saved, and the tool error carries the prefix
    // followed by a non-empty reason.
    const std::string text = text_of(call("create_shortcut", {{"name", "X"}, {"category", "a/b"}}), true);
    EXPECT_EQ(text.rfind("Error saving shortcut: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Error saving shortcut: ").size());
}

// Quotes are escaped, so a text under the read limit makes a file over it: the
// create fails, says why, and writes nothing.
TEST_F(McpTools, CreateRefusesAFileTheLoadCouldNotReadBack) {
    // The description is 9 << 20 = 9437184 quotes, under the 16 MiB limit. Escaped, each quote
    // takes two bytes, 18874368, and the rest of the file adds 133 more, giving the 18874501 in
    // the message.
    const Json args = {{"name", "Quotes"},
                       {"description", std::string(9 << 20, '"')},
                       {"steps", Json::array({{{"type", "text"}, {"value", "x"}}})}};
    EXPECT_EQ(text_of(call("create_shortcut", args), true),
              "Error saving shortcut: failed to save shortcut 'Quotes': its file would be 18874501 bytes, more than "
              "the 16777216 bytes (16 MiB) a shortcut file may hold");
    EXPECT_TRUE(load_shortcuts(state).empty());
    // Not even the default category folder is created.
    EXPECT_FALSE(fs::exists(config + "/Starter Shortcuts"));
}

TEST_F(McpTools, DeleteByIdOnly) {
    seed({make_shortcut("dup", "Alpha", "A"), make_shortcut("keep", "Beta", "A"),
          make_shortcut("dup", "Gamma", "B")});
    // Delete matches ids only, so a name is not found and nothing is removed.
    EXPECT_EQ(text_of(call("delete_shortcut", {{"id", "Beta"}}), true), "Shortcut 'Beta' not found");
    EXPECT_EQ(load_shortcuts(state).size(), 3u);

    // Every shortcut with the id goes, across folders, and both "dup" entries are removed.
    EXPECT_EQ(text_of(call("delete_shortcut", {{"id", "dup"}})), "Successfully deleted shortcut 'dup'");
    const std::vector<Shortcut> left = load_shortcuts(state);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "keep");
}

// Every file under `root` with what would change were it written again.
struct FileState {
    // The inode changes if the file is replaced by a rename, the mtime if it is rewritten in
    // place, and the content if any save drops the hand-made line.
    std::uintmax_t inode;
    fs::file_time_type mtime;
    std::string content;
    bool operator==(const FileState&) const = default;
    // Prints only the size, so a failure message stays short even for large files.
    friend std::ostream& operator<<(std::ostream& os, const FileState& f) {
        return os << "inode " << f.inode << ", mtime " << f.mtime.time_since_epoch().count() << ", "
                  << f.content.size() << " bytes";
    }
};

// Maps each regular file's path relative to root to its state, skipping directories and other
// entries. stat follows symlinks.
std::map<std::string, FileState> files_under(const fs::path& root) {
    std::map<std::string, FileState> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        std::ifstream in(entry.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out[fs::relative(entry.path(), root).string()] = {st.st_ino, entry.last_write_time(), content};
    }
    return out;
}

TEST_F(McpTools, DeleteOfAMissingIdWritesNothing) {
    seed({make_shortcut("a", "Alpha", "A"), make_shortcut("b", "Beta", "B")});
    // A hand-made note that any save would drop when it writes the file again.
    const fs::path alpha = fs::path(config) / "A" / "alpha.tv";
    ASSERT_TRUE(fs::exists(alpha));
    // This hand-made line would vanish if the delete rewrote the file.
    std::ofstream(alpha, std::ios::app) << "# kept by hand\n";
    { VaultSaveLock warm(config); }  // the lock file exists before the snapshot
    const auto before = files_under(config);

    EXPECT_EQ(text_of(call("delete_shortcut", {{"id", "nope"}}), true), "Shortcut 'nope' not found");
    EXPECT_EQ(files_under(config), before);
    EXPECT_EQ(load_shortcuts(state).size(), 2u);
}

TEST_F(McpTools, DeleteReportsAFailedSave) {
    seed({make_shortcut("a", "Alpha", "Starter Shortcuts"),
          make_shortcut("keep", "Beta", "Starter Shortcuts")});
    // Files lying in the vault folder itself still load, but the save cannot make
    // their folder while a plain file holds its name.
    const fs::path starter = fs::path(config) / "Starter Shortcuts";
    // The shortcut files are moved up into the config folder, and their folder is then replaced by
    // a plain file of the same name.
    for (const auto& entry : fs::directory_iterator(starter)) {
        fs::rename(entry.path(), fs::path(config) / entry.path().filename());
    }
    fs::remove(starter);
    std::ofstream(starter.string()) << "not a folder";
    ASSERT_EQ(load_shortcuts(state).size(), 2u);

    const std::string text = text_of(call("delete_shortcut", {{"id", "a"}}), true);
    // The delete finds the shortcut but cannot recreate its folder, and reports the save error.
    EXPECT_EQ(text.rfind("Error deleting shortcut: failed to create folder", 0), 0u) << text;
}

// A vault whose save lock cannot be taken (a folder holds the lock file's name)
// is neither read nor written by the tools that change it: they answer the
// lock's error, a delete too rather than "not found".
TEST_F(McpTools, ChangesFailWhereTheVaultCannotBeLocked) {
    seed({make_shortcut("a", "Alpha", "A")});
    // A directory at the lock file's path makes the lock fail. Both tools report that error, and
    // the delete reports it before looking the id up.
    const std::string lock_file = config + "/.tavrin.lock";
    fs::remove(lock_file);
    fs::create_directory(lock_file);
    const auto before = files_under(config);
    const std::string why = "failed to lock " + lock_file + ": Is a directory (os error 21)";
    EXPECT_EQ(text_of(call("create_shortcut", {{"name", "X"}}), true), "Error saving shortcut: " + why);
    EXPECT_EQ(text_of(call("delete_shortcut", {{"id", "a"}}), true), "Error deleting shortcut: " + why);
    EXPECT_EQ(files_under(config), before);
}

TEST_F(McpTools, NotificationDeletesNothing) {
    seed({make_shortcut("a", "Alpha", "A")});
    // The request has no id, so it is a notification: no reply is produced, and the delete is not
    // carried out.
    EXPECT_EQ(handle_mcp_line(state, true, kServices,
                              R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"delete_shortcut","arguments":{"id":"a"}}})"),
              std::nullopt);
    EXPECT_EQ(load_shortcuts(state).size(), 1u);
}

TEST_F(McpTools, ExecuteReportsEveryStep) {
    seed({make_shortcut("run", "Runner", "A",
                        {make_step("text", "hello"), make_step("calculate", "1 +"),
                         make_step("show-alert", "hi")})});
    // An unknown id gives a tool error, while the second call finds the shortcut by its name.
    EXPECT_EQ(text_of(call("execute_shortcut", {{"id", "nobody"}}), true), "Shortcut 'nobody' not found");

    const Json results = Json::parse(text_of(call("execute_shortcut", {{"id", "Runner"}})));
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Json& row = results[i];
        EXPECT_EQ(row.at("stepId"), "step-" + std::to_string(i + 1));
        // Every row carries stepId, output and message, with null where there is no value.
        EXPECT_TRUE(row.contains("output") && row.contains("message")) << row.dump();
    }
    // Plain text succeeds, the unfinished sum fails with a message, and show-alert reports
    // unsupported in this context.
    EXPECT_EQ(results[0].at("status"), "ok");
    EXPECT_EQ(results[0].at("output"), "hello");
    EXPECT_EQ(results[0].at("message"), nullptr);
    EXPECT_EQ(results[1].at("status"), "error");
    EXPECT_TRUE(results[1].at("message").is_string());
    EXPECT_EQ(results[2].at("status"), "unsupported");
}

// A FIFO secrets.json is not waited on: the run goes on without secrets.
TEST_F(McpTools, ExecuteWithASecretsFileThatIsNotARegularFile) {
    seed({make_shortcut("run", "Runner", "A", {make_step("text", "hello")})});
    // Opening a FIFO for reading blocks until a writer appears, so a reader that waited on it
    // would hang the test.
    ASSERT_EQ(::mkfifo((config + "/secrets.json").c_str(), 0600), 0);
    const Json results = Json::parse(text_of(call("execute_shortcut", {{"id", "run"}})));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].at("output"), "hello");
}

// A legacy shortcuts.json that is a FIFO, or a link to /dev/zero, is not
// waited on in either mode: the tools that read the vault answer at once, as
// for an empty vault.
TEST_F(McpTools, ALegacyListThatIsNoRegularFileIsNotWaitedOn) {
    fs::create_directories(config);
    const std::string list = config + "/shortcuts.json";
    // Each kind of list is tried in both modes, then removed before the next.
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        if (fifo)
            ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", list);
        for (bool read_write : {false, true}) {
            SCOPED_TRACE(read_write ? "read-write" : "read-only");
            EXPECT_EQ(text_of(call("list_shortcuts", Json::object(), read_write)), "[]");
            EXPECT_EQ(text_of(call("get_shortcut", {{"id", "a"}}, read_write), true), "Shortcut 'a' not found");
        }
        fs::remove(list);
    }
}

TEST(McpStepResults, PrettyRowsWithNulls) {
    StepResult ok;
    ok.stepId = "step-1";
    ok.type = "uppercase";
    ok.output = "HI";
    StepResult failed;
    failed.stepId = "step-2";
    failed.type = "calculate";
    failed.status = StepStatus::Error;
    failed.message = "bad";
    // Keys keep the field order stepId, type, status, output, message rather than sorted order,
    // and unset fields print as null.
    EXPECT_EQ(step_results_to_pretty_json({ok, failed}),
              "[\n"
              "  {\n    \"stepId\": \"step-1\",\n    \"type\": \"uppercase\",\n    \"status\": \"ok\",\n"
              "    \"output\": \"HI\",\n    \"message\": null\n  },\n"
              "  {\n    \"stepId\": \"step-2\",\n    \"type\": \"calculate\",\n    \"status\": \"error\",\n"
              "    \"output\": null,\n    \"message\": \"bad\"\n  }\n"
              "]");
    // An empty result list prints as "[]" with no line breaks.
    EXPECT_EQ(step_results_to_pretty_json({}), "[]");
}

}  // namespace
}  // namespace tavrin
