/*
 * Implements the MCP tools over the vault. call_tool matches the tool name and hands the arguments
 * to one handler, which reads them through text_arg and answers with tool_text_result or
 * tool_error_result. Protocol-level problems, an unknown tool or a missing required argument, come
 * back as a JsonRpcError instead. The three writing tools check read_write themselves and change
 * the vault only through AppState::edit_shortcuts. The remaining functions turn create arguments
 * into a Shortcut, render summaries and step results as pretty JSON, and make strictly increasing
 * timestamp ids.
 */
#include "mcp/tools.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <mutex>

#include "actions/catalogue.h"
#include "core/ascii.h"
#include "core/json.h"
#include "core/utf8.h"
#include "engine/dispatch.h"
#include "engine/run_model.h"
#include "engine/step_services.h"
#include "vault/config_files.h"
#include "vault/store.h"

namespace tavrin {

namespace {

using Json = nlohmann::json;

// These two are returned as JSON-RPC invalid-params errors rather than as tool results flagged
// isError.
const JsonRpcError kMissingName{kInvalidParams, "Missing 'name' argument"};
const JsonRpcError kMissingId{kInvalidParams, "Missing 'id' argument"};

// A member counts only when `object` is an object holding it as a text: a
// member of another type is absent, as is every member of a non-object.
const std::string* text_arg(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return nullptr;
    // The pointer refers into object, so it stays valid only while that JSON lives unchanged.
    return &it->get_ref<const std::string&>();
}

std::string not_found(std::string_view text) {
    return "Shortcut '" + std::string(text) + "' not found";
}

ToolReply list_shortcuts_tool(AppState& state, const Json& args) {
    std::vector<ShortcutSummary> shortcuts = load_vault_summaries(state.vault_dir());
    // A category that is absent or not a string applies no filter; a string keeps the summaries
    // whose category matches it ignoring ASCII case, so "text" keeps "Text".
    if (const std::string* category = text_arg(args, "category")) {
        std::erase_if(shortcuts, [&](const ShortcutSummary& s) {
            return !equals_ignoring_ascii_case(s.category, *category);
        });
    }
    return tool_text_result(shortcut_summaries_pretty(shortcuts));
}

ToolReply get_shortcut_tool(AppState& state, const Json& args) {
    const std::string* id = text_arg(args, "id");
    if (!id) return kMissingId;
    // A missing id is a protocol error, but an id that matches nothing is an ordinary result with
    // isError set.
    const std::optional<Shortcut> found = find_vault_shortcut(state.vault_dir(), *id, state.step_titles());
    if (!found) return tool_error_result(not_found(*id));
    return tool_text_result(serialize_shortcut_pretty(*found));
}

ToolReply list_folders_tool(AppState& state) {
    Json names = Json::array();
    for (std::string& name : list_subfolders(state.vault_dir())) names.push_back(std::move(name));
    return tool_text_result(json::dump_pretty(names));
}

ToolReply list_actions_tool(const Json& args) {
    std::optional<std::string_view> category;
    if (const std::string* text = text_arg(args, "category")) category = *text;
    // runs_step_type is handed over with the filtered actions, so each one can be shown with
    // whether headless execution runs it.
    return tool_text_result(actions_to_pretty_json(filter_actions_by_category(category), runs_step_type));
}

ShortcutStep step_from_argument(const Json& element, std::size_t position) {
    ShortcutStep step;
    // position is one-based: shortcut_from_create_arguments increments it before the call, so the
    // first step gets positional_step_id(1).
    step.id = positional_step_id(position);
    if (const std::string* type = text_arg(element, "type")) step.type = *type;
    if (const std::string* title = text_arg(element, "title")) {
        step.title = *title;
    } else {
        step.title = action_title(step.type);
    }
    if (const std::string* value = text_arg(element, "value")) step.value = *value;
    if (const std::string* parameter = text_arg(element, "parameter")) step.parameter = *parameter;
    if (element.is_object()) {
        const auto params = element.find("params");
        if (params != element.end() && params->is_object()) {
            for (const auto& [key, value] : params->items()) {
                // Non-string values under params are dropped rather than converted.
                if (value.is_string()) step.params[key] = value.get<std::string>();
            }
        }
    }
    return step;
}

ToolReply create_shortcut_tool(AppState& state, bool read_write, const Json& args) {
    // The check is made even though tools/list hides this tool in read-only mode, since a client
    // can still call it by name.
    if (!read_write) {
        return tool_error_result(
            "Error: Write operations are disabled because this MCP server is in read-only mode.");
    }
    const std::string* name = text_arg(args, "name");
    if (!name) return kMissingName;

    const Shortcut shortcut = shortcut_from_create_arguments(args);

    // Reloaded and saved under the save lock, so a concurrent writer (the
    // desktop app, another server) cannot lose this change or have its own lost.
    Status saved = state.edit_shortcuts([&](std::vector<Shortcut>& list) {
        list.push_back(shortcut);
        // Returning true lets edit_shortcuts save the list with the new shortcut appended.
        return true;
    });
    if (!saved) return tool_error_result("Error saving shortcut: " + saved.error());
    return tool_text_result("Successfully created shortcut '" + shortcut.name +
                            "' (id: " + shortcut.id + ")");
}

ToolReply delete_shortcut_tool(AppState& state, bool read_write, const Json& args) {
    if (!read_write) {
        return tool_error_result(
            "Error: Delete operations are disabled because this MCP server is in read-only mode.");
    }
    const std::string* id = text_arg(args, "id");
    if (!id) return kMissingId;
    // A missing id writes nothing: the vault stays exactly as it is.
    bool found = false;
    Status saved = state.edit_shortcuts(
        [&](std::vector<Shortcut>& list) { return found = remove_shortcut_by_id(list, *id) != 0; }, id);
    // A vault that cannot be locked is not read, so whether the id is there is unknown.
    if (!saved) return tool_error_result("Error deleting shortcut: " + saved.error());
    if (!found) return tool_error_result(not_found(*id));
    return tool_text_result("Successfully deleted shortcut '" + *id + "'");
}

ToolReply execute_shortcut_tool(AppState& state, bool read_write, const StepServices& services, const Json& args) {
    if (!read_write) {
        return tool_error_result(
            "Error: Execution is disabled because this MCP server is in read-only mode.");
    }
    const std::string* id = text_arg(args, "id");
    if (!id) return kMissingId;
    // The whole list is loaded and handed to run_shortcut along with the vault folder and the
    // secure variables from the configuration folder; only the found shortcut's steps are run.
    const std::vector<Shortcut> shortcuts = load_shortcuts(state);
    const Shortcut* found = find_shortcut_by_id_or_name(shortcuts, *id);
    if (!found) return tool_error_result(not_found(*id));
    const std::string vault = state.vault_dir();
    std::vector<StepResult> results =
        run_shortcut(found->steps, shortcuts, vault, load_secure_variables(state.config_dir()), services);
    return tool_text_result(step_results_to_pretty_json(results));
}

}  // namespace

Json tool_text_result(std::string text) {
    Json content = Json::object();
    content["text"] = std::move(text);
    content["type"] = "text";
    Json result = Json::object();
    // The result has the form {"content":[{"text":...,"type":"text"}]}.
    result["content"] = Json::array({std::move(content)});
    return result;
}

Json tool_error_result(std::string text) {
    Json result = tool_text_result(std::move(text));
    // An error is the same text result with "isError": true added, so a client reads both forms
    // the same way.
    result["isError"] = true;
    return result;
}

ToolReply call_tool(AppState& state, bool read_write, const StepServices& services, std::string_view name,
                    const Json& arguments) {
    if (name == "list_shortcuts") return list_shortcuts_tool(state, arguments);
    if (name == "get_shortcut") return get_shortcut_tool(state, arguments);
    if (name == "list_folders") return list_folders_tool(state);
    if (name == "list_actions") return list_actions_tool(arguments);
    if (name == "create_shortcut") return create_shortcut_tool(state, read_write, arguments);
    if (name == "delete_shortcut") return delete_shortcut_tool(state, read_write, arguments);
    if (name == "execute_shortcut") return execute_shortcut_tool(state, read_write, services, arguments);
    // An unknown tool name is a JSON-RPC method-not-found error, not a tool result.
    return JsonRpcError{kMethodNotFound, "Tool not found: " + std::string(name)};
}

Shortcut shortcut_from_create_arguments(const Json& args) {
    Shortcut shortcut;
    // The id is "shortcut-" followed by the nanosecond count: 2 s and 5 ns past the epoch give
    // shortcut-2000000005.
    shortcut.id = "shortcut-" + timestamp_nanos_text();
    if (const std::string* name = text_arg(args, "name")) shortcut.name = *name;
    const std::string* icon = text_arg(args, "icon");
    shortcut.icon = icon ? *icon : "command";
    const std::string* color = text_arg(args, "color");
    shortcut.color = color ? *color : "blue";
    if (const std::string* description = text_arg(args, "description")) {
        shortcut.description = *description;
    }
    const std::string* category = text_arg(args, "category");
    // The defaults are icon "command", color "blue" and category kStarterCategory; the description
    // stays unset when it is absent.
    shortcut.category = category ? *category : kStarterCategory;
    const auto steps = args.is_object() ? args.find("steps") : args.end();
    // A steps member that is absent or not an array leaves the shortcut with no steps and an
    // actionsCount of 0.
    if (args.is_object() && steps != args.end() && steps->is_array()) {
        std::size_t position = 0;
        for (const Json& element : *steps) {
            shortcut.steps.push_back(step_from_argument(element, ++position));
        }
    }
    shortcut.actionsCount = static_cast<std::uint32_t>(shortcut.steps.size());
    return shortcut;
}

Json shortcut_summaries(const std::vector<ShortcutSummary>& shortcuts) {
    Json summaries = Json::array();
    for (const ShortcutSummary& shortcut : shortcuts) {
        Json summary = Json::object();
        summary["actionsCount"] = shortcut.actionsCount;
        summary["category"] = shortcut.category;
        // An absent description is written as null, so every summary has the same keys.
        summary["description"] = shortcut.description ? Json(*shortcut.description) : Json(nullptr);
        summary["id"] = shortcut.id;
        summary["name"] = shortcut.name;
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

std::string shortcut_summaries_pretty(const std::vector<ShortcutSummary>& shortcuts) {
    if (shortcuts.empty()) return "[]";
    // The library replaces invalid UTF-8 in its own way; such a text (which no
    // vault file can hold) takes the library's path.
    for (const ShortcutSummary& s : shortcuts)
        if (!is_valid_utf8(s.id) || !is_valid_utf8(s.name) || !is_valid_utf8(s.category) ||
            (s.description && !is_valid_utf8(*s.description)))
            return json::dump_pretty(shortcut_summaries(shortcuts));
    // This path writes the same members by hand, in nlohmann's sorted key order (actionsCount,
    // category, description, id, name), with json::append_string doing the escaping.
    std::string out = "[";
    out.reserve(shortcuts.size() * 192);
    for (const ShortcutSummary& s : shortcuts) {
        // out starts as "[", so each entry after the first is preceded by a comma.
        if (out.size() > 1) out += ',';
        out += "\n  {\n    \"actionsCount\": ";
        out += std::to_string(s.actionsCount);
        out += ",\n    \"category\": ";
        json::append_string(out, s.category);
        out += ",\n    \"description\": ";
        if (s.description)
            json::append_string(out, *s.description);
        else
            out += "null";
        out += ",\n    \"id\": ";
        json::append_string(out, s.id);
        out += ",\n    \"name\": ";
        json::append_string(out, s.name);
        out += "\n  }";
    }
    out += "\n]";
    return out;
}

std::string step_results_to_pretty_json(const std::vector<StepResult>& results) {
    // ordered_json keeps each row's members in the order step_result_to_json adds them.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const StepResult& result : results) rows.push_back(step_result_to_json(result));
    return json::dump_pretty(rows);
}

std::string timestamp_nanos_text() {
    // GCC's 128-bit integer; __extension__ keeps -Wpedantic quiet about it.
    __extension__ using Nanos = unsigned __int128;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Seconds and nanoseconds kept apart, so the value never overflows.
    Nanos nanos = 0;
    // A clock reading before the epoch gives 0, which the step below turns into last + 1 when an
    // id was made before.
    if (now.tv_sec >= 0) {
        nanos = static_cast<Nanos>(now.tv_sec) * 1'000'000'000u +
                static_cast<Nanos>(now.tv_nsec);
    }
    // Two ids made in the same nanosecond (or after the clock stepped back)
    // would collide; keep this process's values strictly increasing.
    static std::mutex lock;
    static Nanos last = 0;
    {
        std::lock_guard guard(lock);
        // With last at 100, a reading of 100 or of 95 both give 101.
        if (last != 0 && nanos <= last) nanos = last + 1;
        last = nanos;
    }
    if (nanos == 0) return "0";
    // 48 characters hold any 128-bit value, whose decimal form has at most 39 digits.
    char digits[48];
    char* end = digits + sizeof digits;
    char* p = end;
    // The digits are written from the end backwards, least significant first.
    while (nanos > 0) {
        *--p = static_cast<char>('0' + static_cast<int>(nanos % 10));
        nanos /= 10;
    }
    return std::string(p, end);
}

}  // namespace tavrin
