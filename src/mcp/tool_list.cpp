/*
 * Builds the fixed "tools/list" answer. tool() wraps a name, a description and an object input
 * schema; string_property and plain_string make the string-typed members, and step_schema
 * describes one element of create_shortcut's steps. mcp_tools always adds the four reading tools
 * and adds the three writing tools only in read-write mode. A read-only client therefore sees 4
 * tools and a read-write one sees 7. Nothing is cached, and each call rebuilds the whole tree.
 */
#include "mcp/tool_list.h"

namespace tavrin {

namespace {

using Json = nlohmann::json;

// nlohmann::json keeps object keys sorted, so the dumped order of these members does not depend on
// the order of insertion.
Json string_property(const char* description) {
    Json p = Json::object();
    p["description"] = description;
    p["type"] = "string";
    return p;
}

Json plain_string() {
    Json p = Json::object();
    p["type"] = "string";
    return p;
}

// A null required omits the "required" key instead of writing an empty list; get, delete and
// execute pass the shared {"id"} list, and create passes name and steps.
Json tool(const char* name, const char* description, Json properties, const Json* required) {
    Json schema = Json::object();
    schema["properties"] = std::move(properties);
    if (required) schema["required"] = *required;
    schema["type"] = "object";
    Json t = Json::object();
    t["description"] = description;
    t["inputSchema"] = std::move(schema);
    t["name"] = name;
    return t;
}

Json step_schema() {
    Json params = Json::object();
    // Every named field must be a string, which matches step_from_argument: it keeps only the
    // string values under params and drops the rest.
    params["additionalProperties"] = plain_string();
    params["description"] =
        "Named fields for actions needing more than value/parameter, e.g. send-email: "
        "{\"to\": \"someone@example.com\", \"subject\": \"...\", \"body\": \"...\"}"
        " or web-request: "
        "{\"url\": \"...\", \"method\": \"POST\", \"body\": \"...\"}";
    params["type"] = "object";

    Json properties = Json::object();
    properties["parameter"] = plain_string();
    properties["params"] = std::move(params);
    properties["title"] = plain_string();
    properties["type"] = string_property("Action type, see list_actions");
    properties["value"] = plain_string();

    Json item = Json::object();
    item["properties"] = std::move(properties);
    // Only the action type is required; a step without a title takes the action's own title when
    // the shortcut is created.
    item["required"] = Json::array({"type"});
    item["type"] = "object";
    return item;
}

}  // namespace

Json mcp_tools(bool read_write) {
    // One list serves every tool whose only required argument is "id".
    const Json required_id = Json::array({"id"});
    Json tools = Json::array();

    Json list_props = Json::object();
    list_props["category"] =
        string_property("Optional category filter to list only shortcuts in a specific category");
    tools.push_back(tool("list_shortcuts",
                         "List all saved shortcuts, showing their id, name, category, description, "
                         "and action count.",
                         std::move(list_props), nullptr));

    Json get_props = Json::object();
    get_props["id"] = string_property("The id or exact name of the shortcut");
    tools.push_back(tool("get_shortcut",
                         "Get the full definition of a shortcut, including all its steps, by id or "
                         "name.",
                         std::move(get_props), &required_id));

    // list_folders takes no arguments, so its schema has empty properties and no required list.
    tools.push_back(tool("list_folders",
                         "List the vault's folders (categories). Each folder is a real directory in "
                         "the vault; every shortcut lives in exactly one folder.",
                         Json::object(), nullptr));

    Json action_props = Json::object();
    action_props["category"] =
        string_property("Optional category filter (Scripting, Text, Media, Apps, Files, Utilities)");
    tools.push_back(tool("list_actions",
                         "List the available shortcut action types (the building blocks used in a "
                         "shortcut's steps), including whether each is currently supported by "
                         "headless/MCP execution.",
                         std::move(action_props), nullptr));

    // The writing tools are left out of the list in read-only mode, and their handlers also refuse
    // to run there, so a client that calls one by name is still turned away.
    if (read_write) {
        Json steps = Json::object();
        steps["description"] = "The shortcut's steps, in order";
        steps["items"] = step_schema();
        steps["type"] = "array";

        Json create_props = Json::object();
        create_props["category"] = string_property(
            "The folder the shortcut is stored in (a real vault directory, see list_folders); "
            "created if missing. Defaults to 'Starter Shortcuts'.");
        create_props["color"] = string_property("Optional color, e.g. 'blue'");
        create_props["description"] = string_property("Optional description");
        create_props["icon"] = string_property("Optional icon identifier");
        create_props["name"] = string_property("The shortcut's name");
        create_props["steps"] = std::move(steps);
        // name and steps are required; category, color, description and icon fall back to defaults
        // in shortcut_from_create_arguments.
        const Json required_create = Json::array({"name", "steps"});
        tools.push_back(tool("create_shortcut",
                             "Create a new shortcut with the given name, category, description, and "
                             "steps.",
                             std::move(create_props), &required_create));

        Json delete_props = Json::object();
        delete_props["id"] = string_property("The id of the shortcut to delete");
        tools.push_back(tool("delete_shortcut", "Delete a saved shortcut by id.",
                             std::move(delete_props), &required_id));

        Json exec_props = Json::object();
        exec_props["id"] = string_property("The id or exact name of the shortcut to execute");
        tools.push_back(tool("execute_shortcut",
                             "Execute a saved shortcut's steps headlessly and return a per-step "
                             "result. Steps requiring a UI/OS surface (alerts, speech, clipboard) or "
                             "an unconfigured external provider are reported as unsupported rather "
                             "than faking success. Has side effects for steps like web-request and "
                             "save-file.",
                             std::move(exec_props), &required_id));
    }

    // Wrapped as {"tools":[...]}, the shape of a tools/list result.
    Json answer = Json::object();
    answer["tools"] = std::move(tools);
    return answer;
}

}  // namespace tavrin
