/*
 * Keeps the fixed table of step types with their titles, categories and descriptions, and derives
 * everything else from it: titles by type, rows filtered by category, and JSON for the page. Every
 * function here only reads the table, so they share no changing state and can be called in any
 * order. Whether a type is supported is never stored in a row; the caller passes that in, as a
 * flag to action_to_json or as a function to actions_to_pretty_json.
 */
#include "actions/catalogue.h"

#include "core/ascii.h"
#include "core/json.h"

namespace tavrin {

// constinit forces the table to be built at compile time, so code in other files can read it
// during its own static start-up without an ordering problem. The rows are string literals seen
// through string_view, which point at static storage and never dangle. There are exactly 62 rows,
// filling action_count: one more row would not compile until action_count is raised, and one fewer
// would leave a last row whose fields are all empty.
constinit const std::array<ActionInfo, action_count> action_catalog = {{
    // Scripting
    {"show-result", "Show Result", "Scripting", "Displays the current output in the runner."},
    {"ask-input", "Ask for Input", "Scripting", "Prompts the user for text, a number, or a URL."},
    {"alert", "Show Alert", "Scripting", "Displays a modal message that needs acknowledgement."},
    {"comment", "Comment", "Scripting", "Adds a note that does not run."},
    {"set-variable", "Set Variable", "Scripting",
     "Stores a value under a reusable name; an empty parameter captures the previous output. "
     "Reference it later as {name}."},
    {"get-variable", "Get Variable", "Scripting", "Reads a value saved earlier in the shortcut."},
    {"if", "If", "Scripting", "Runs a branch only when a condition matches."},
    {"repeat", "Repeat", "Scripting", "Repeats the nested actions a fixed number of times."},
    {"repeat-each", "Repeat with Each", "Scripting",
     "Runs the nested actions once for each item in a list."},
    {"choose-menu", "Choose from Menu", "Scripting",
     "Presents named options and continues from the selected option."},
    {"choose-list", "Choose from List", "Scripting",
     "Lets the user select one or more items from a list."},
    {"get-list-item", "Get Item from List", "Scripting",
     "Gets the first, last, random, or indexed item."},
    {"count", "Count", "Scripting", "Counts items, characters, words, or lines."},
    {"wait", "Wait", "Scripting", "Pauses execution for a number of seconds."},
    // Text
    {"text", "Text", "Text", "Provides plain text to the next action."},
    {"get-text", "Get Text from Input", "Text", "Extracts readable text from the current input."},
    {"combine-text", "Combine Text", "Text", "Joins a list of text values with a separator."},
    {"replace-text", "Replace Text", "Text", "Finds and replaces text, with optional pattern matching."},
    {"split", "Split Text", "Text",
     "Divides text into a list by lines, spaces, commas, or custom text."},
    {"change-case", "Change Case", "Text", "Converts text to uppercase, lowercase, or title case."},
    {"trim-whitespace", "Trim Whitespace", "Text", "Removes extra spaces and blank lines from text."},
    {"speak", "Speak Text", "Text",
     "Reads text aloud using the system speech engine when available."},
    {"translate-text", "Translate Text", "Text",
     "Translates text through the configured translation provider."},
    // OpenAI
    {"openai-response", "OpenAI Text Response", "OpenAI",
     "Calls the OpenAI Responses endpoint with a prompt and optional previous output."},
    {"openai-vision", "OpenAI Vision", "OpenAI",
     "Analyzes an image URL or file reference through a vision-capable OpenAI model."},
    {"openai-tts", "OpenAI Text to Speech", "OpenAI",
     "Generates speech audio from text through the OpenAI audio speech endpoint."},
    {"openai-transcribe", "OpenAI Transcribe Audio", "OpenAI",
     "Transcribes an audio file through the OpenAI audio transcription endpoint."},
    {"openai-translate-audio", "OpenAI Translate Audio", "OpenAI",
     "Translates an audio file into English through the OpenAI audio translations endpoint."},
    {"openai-image", "OpenAI Image Generation", "OpenAI",
     "Creates an image from a prompt through the OpenAI image generation endpoint."},
    {"openai-embedding", "OpenAI Embedding", "OpenAI",
     "Creates vector embeddings from text through the OpenAI embeddings endpoint."},
    {"openai-custom", "OpenAI Custom Endpoint", "OpenAI",
     "Prepares a custom OpenAI API call with an endpoint path and JSON body."},
    // Nimbra
    {"nimbra-response", "Nimbra Text Response", "Nimbra",
     "Calls a local Nimbra (OpenAI-compatible) server with a prompt and optional previous output."},
    {"nimbra-chat", "Nimbra Chat", "Nimbra",
     "Sends a system prompt and user message to a local Nimbra (OpenAI-compatible) chat endpoint."},
    {"nimbra-embedding", "Nimbra Embedding", "Nimbra",
     "Creates vector embeddings from text through a local Nimbra (OpenAI-compatible) embeddings "
     "endpoint."},
    // Media
    {"find-media", "Find Media", "Media",
     "Searches images, videos, or audio from a selected folder or library."},
    {"get-latest-media", "Get Latest Media", "Media",
     "Gets the most recent images, videos, or audio items."},
    {"save-media", "Save Media", "Media", "Saves generated or selected media to a folder."},
    {"resize-image", "Resize Image", "Media",
     "Resizes an image to a target width, height, or percentage."},
    {"crop-image", "Crop Image", "Media", "Crops an image to a rectangle or aspect ratio."},
    {"play-audio", "Play Audio", "Media", "Plays an audio file or stream."},
    {"transcribe-audio", "Transcribe Audio", "Media", "Turns speech in an audio file into text."},
    // Apps
    {"send-email", "Send Email", "Apps",
     "Opens the default mail client with recipient, subject, and body prefilled."},
    {"add-calendar-event", "Add Calendar Event", "Apps",
     "Creates a calendar event through a configured calendar provider."},
    {"add-reminder", "Add Reminder", "Apps", "Creates a task in the configured reminders provider."},
    {"open-app", "Open App", "Apps", "Launches an installed app by name or path."},
    {"create-note", "Create Note", "Apps", "Creates a note in the configured notes provider."},
    {"web-request", "Get Contents of URL", "Apps",
     "Runs a GET or POST request and passes along the response."},
    {"open-url", "Open URL", "Apps", "Opens one or more URLs in the default browser."},
    {"device-details", "Get Device Details", "Apps",
     "Returns platform, architecture, and app environment details."},
    {"notification", "Show Notification", "Apps", "Shows a local in-app notification."},
    {"copy-clipboard", "Copy to Clipboard", "Apps", "Copies text to the system clipboard when available."},
    // Files
    {"save-file", "Save File", "Files",
     "Saves text output to a file; relative paths resolve inside the vault."},
    {"list-folder", "Get Contents of Folder", "Files",
     "Lists files and folders from a directory; relative paths resolve inside the vault."},
    {"create-folder", "Create Folder", "Files",
     "Creates a folder; relative paths resolve inside the vault."},
    {"make-pdf", "Make PDF", "Files", "Converts supported text, HTML, or images into a PDF."},
    {"extract-pdf-text", "Get Text from PDF", "Files", "Extracts searchable text from a PDF."},
    // Utilities
    {"run-shortcut", "Run Shortcut", "Utilities", "Calls another saved Tavrin shortcut."},
    {"run-shell-command", "Run Shell Script", "Utilities",
     "Runs a shell command (cmd on Windows, sh elsewhere) and passes along its output."},
    {"calculate", "Calculate", "Utilities", "Evaluates a math expression."},
    {"stop-shortcut", "Stop This Shortcut", "Utilities", "Stops execution immediately."},
    {"stop-output", "Stop and Output", "Utilities", "Stops execution and returns the current value."},
    {"summarize-text", "Summarize Text", "Utilities",
     "Summarizes text using the configured AI provider."},
}};

// Scans the rows in order and compares types byte for byte, so the match is case-sensitive and the
// first row with that type wins; the title is copied into a new string. For example, "count" gives
// "Count", while "Count" matches no row.
std::string action_title(std::string_view type) {
    for (const auto& row : action_catalog)
        if (row.type == type) return std::string(row.title);
    // No row matched: the type itself becomes the title, so an unknown type such as "get-url"
    // comes back as "get-url" and an empty type as an empty string.
    return std::string(type);
}

// Without a category every row is returned; with one, each row's category is compared ignoring
// ASCII case, so "text" selects the nine Text rows and a name no row has gives an empty vector.
// The rows are copied, but their views still point into the static table.
std::vector<ActionInfo> filter_actions_by_category(std::optional<std::string_view> category) {
    std::vector<ActionInfo> rows;
    // Reserving the full table size means the push_back calls never reallocate, whether all rows
    // pass or only a few do.
    rows.reserve(action_catalog.size());
    for (const auto& row : action_catalog)
        if (!category || equals_ignoring_ascii_case(row.category, *category)) rows.push_back(row);
    return rows;
}

// ordered_json keeps keys in insertion order, so the object always lists type, title, category,
// description and supported in that order.
nlohmann::ordered_json action_to_json(const ActionInfo& row, bool supported) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    // Each view is copied into an owned JSON string, so the object does not depend on the table's
    // storage.
    o["type"] = std::string(row.type);
    o["title"] = std::string(row.title);
    o["category"] = std::string(row.category);
    o["description"] = std::string(row.description);
    o["supported"] = supported;
    return o;
}

// `supported` must not be null: it is called once for each row, in span order, and its answer
// becomes that element's supported field. The array keeps the span's order, so a filtered list
// stays in catalogue order.
std::string actions_to_pretty_json(std::span<const ActionInfo> rows, SupportedFn supported) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& row : rows) arr.push_back(action_to_json(row, supported(row.type)));
    return json::dump_pretty(arr);
}

}  // namespace tavrin
