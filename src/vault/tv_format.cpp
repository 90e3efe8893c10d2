/*
 * Converts between the vault's Shortcut records and the .tv file record, writes that record as
 * YAML text in one fixed layout, and turns file text back into Shortcuts. Writing checks every
 * text for valid UTF-8 first, then emits the top-level keys and the steps line by line, each value
 * plain when plain_allowed permits and otherwise one double-quoted line. Reading goes from
 * read_tv_text into shortcut_from_tv, which fills in what files never store: category, a generated
 * id, icon and colour defaults, step titles and positional step ids.
 */
#include "vault/tv_format.h"

#include <cstdint>
#include <fcntl.h>

#include "core/fs.h"
#include "core/utf8.h"
#include "vault/names.h"
#include "vault/yaml_quoting.h"

namespace tavrin {

TvShortcut to_tv_shortcut(const Shortcut& s) {
    TvShortcut tv{s.id, s.name, s.icon, s.color, s.description, {}};
    tv.steps.reserve(s.steps.size());
    for (const auto& step : s.steps)
        tv.steps.push_back(TvStep{step.type, step.title, step.value, step.parameter, step.params});
    return tv;
}

// ---------------------------------------------------------------- writing
//
// The layout is fixed, so the document is written directly. libyaml's emitter
// escapes every character beyond U+FFFF ("\U0001F600"); here only what YAML
// cannot hold raw is escaped, and every scalar stays on one line.

namespace {

// Appends a backslash, the prefix and `digits` uppercase hex digits, most significant first: value
// 0x1B with 'x' and 2 gives "\x1B".
void append_hex(std::string& out, char prefix, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '\\';
    out += prefix;
    for (int d = digits - 1; d >= 0; --d) out += hex[(value >> (4 * d)) & 0xF];
}

void append_double_quoted(std::string& out, std::string_view s) {
    out += '"';
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        // next_code_point moves pos past one code point while start keeps its first byte, so a
        // printable one is copied as its own UTF-8 bytes; write_tv_text has already checked the
        // UTF-8.
        char32_t cp = next_code_point(s, pos);
        // These named escapes are the ones the own-layout scanner decodes, so written files stay
        // on its fast path.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case 0x00: out += "\\0"; continue;
            case 0x07: out += "\\a"; continue;
            case 0x08: out += "\\b"; continue;
            case 0x09: out += "\\t"; continue;
            case 0x0A: out += "\\n"; continue;
            case 0x0B: out += "\\v"; continue;
            case 0x0C: out += "\\f"; continue;
            case 0x0D: out += "\\r"; continue;
            case 0x1B: out += "\\e"; continue;
            case 0x85: out += "\\N"; continue;
            case 0x2028: out += "\\L"; continue;
            case 0x2029: out += "\\P"; continue;
            default: break;
        }
        if (yaml_raw_printable(cp))
            out.append(s.substr(start, pos - start));
        else if (cp < 0x100)
            append_hex(out, 'x', cp, 2);
        else
            append_hex(out, 'u', cp, 4);
    }
    out += '"';
}

void append_scalar(std::string& out, std::string_view s) {
    if (plain_allowed(s))
        out.append(s);
    else
        append_double_quoted(out, s);
}

// Implicit keys are limited to 1024 characters; longer ones use the "? " form.
constexpr std::size_t max_implicit_key = 1000;

void append_entry(std::string& out, std::string_view indent, std::string_view key, std::string_view value) {
    std::string k;
    append_scalar(k, key);
    out.append(indent);
    // The size is measured after quoting, so escapes count; a longer key takes its own "? " line
    // and its ": value" goes on the next line at the same indent, a form the own-layout scanner
    // leaves to the YAML reader.
    if (k.size() > max_implicit_key) {
        out += "? ";
        out += k;
        out += '\n';
        out.append(indent);
    } else {
        out += k;
    }
    out += ": ";
    append_scalar(out, value);
    out += '\n';
}

}  // namespace

Result<std::string> write_tv_text(const TvShortcut& tv) {
    auto valid = [](std::string_view s) { return is_valid_utf8(s); };
    // Every text is checked before anything is written, so a failure never leaves partial text.
    bool ok = valid(tv.id) && valid(tv.name) && valid(tv.icon) && valid(tv.color) &&
              (!tv.description || valid(*tv.description));
    for (const auto& st : tv.steps) {
        ok = ok && valid(st.type) && valid(st.title) && valid(st.value) && (!st.parameter || valid(*st.parameter));
        for (const auto& [k, v] : st.params) ok = ok && valid(k) && valid(v);
    }
    if (!ok) return fail("text is not valid UTF-8");

    std::string out;
    append_entry(out, "", "id", tv.id);
    append_entry(out, "", "name", tv.name);
    append_entry(out, "", "icon", tv.icon);
    append_entry(out, "", "color", tv.color);
    if (tv.description) append_entry(out, "", "description", *tv.description);
    // Written exactly as "steps: []" because the own-layout scanner matches that line literally.
    if (tv.steps.empty()) {
        out += "steps: []\n";
        return out;
    }
    out += "steps:\n";
    for (const auto& st : tv.steps) {
        out += "- ";
        // The first key shares the "- " line, so the rest are indented two spaces to align with it
        // and params entries four.
        append_entry(out, "", "type", st.type);
        append_entry(out, "  ", "title", st.title);
        append_entry(out, "  ", "value", st.value);
        if (st.parameter) append_entry(out, "  ", "parameter", *st.parameter);
        if (!st.params.empty()) {
            out += "  params:\n";
            for (const auto& [k, v] : st.params) append_entry(out, "    ", k, v);
        }
    }
    return out;
}

namespace {

// Category "Work" and name "Backup" give "tv-" plus slugify("Work-Backup"); summary_from_tv uses
// the same rule so listings and full reads agree on the id.
std::string generated_id(const std::string& category, const std::string& name) {
    return "tv-" + slugify(category + "-" + name);
}

}  // namespace

Shortcut shortcut_from_tv(TvShortcut tv, const std::string& category, StepTitleFn titles) {
    Shortcut s;
    s.id = tv.id.empty() ? generated_id(category, tv.name) : std::move(tv.id);
    s.name = std::move(tv.name);
    s.icon = tv.icon.empty() ? "command" : std::move(tv.icon);
    s.color = tv.color.empty() ? "blue" : std::move(tv.color);
    s.description = std::move(tv.description);
    s.category = category;
    s.steps.reserve(tv.steps.size());
    std::size_t position = 0;
    for (auto& st : tv.steps) {
        ShortcutStep step;
        // Ids come from 1-based positions, so moving a step changes the ids of the steps it
        // passes.
        step.id = positional_step_id(++position);
        if (!st.title.empty()) step.title = std::move(st.title);
        else step.title = titles ? titles(st.type) : st.type;
        step.type = std::move(st.type);
        step.value = std::move(st.value);
        step.parameter = std::move(st.parameter);
        step.params = std::move(st.params);
        s.steps.push_back(std::move(step));
    }
    s.actionsCount = static_cast<std::uint32_t>(s.steps.size());
    return s;
}

ShortcutSummary summary_from_tv(TvSummary tv, const std::string& category) {
    ShortcutSummary s;
    s.id = tv.id.empty() ? generated_id(category, tv.name) : std::move(tv.id);
    s.name = std::move(tv.name);
    s.description = std::move(tv.description);
    s.category = category;
    s.actionsCount = tv.step_count;
    return s;
}

std::optional<Shortcut> parse_tv_text(std::string_view text, const std::string& category, StepTitleFn titles) {
    auto tv = read_tv_text(text);
    if (!tv) return std::nullopt;
    return shortcut_from_tv(std::move(*tv), category, titles);
}

std::optional<Shortcut> parse_tv_file(const std::string& path, const std::string& category, StepTitleFn titles) {
    // c_str() would cut the path at an embedded NUL and open a different file, so such a path
    // reads as unreadable.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // AT_FDCWD makes a relative path resolve against the current directory.
    auto text = read_tv_file_at(AT_FDCWD, path.c_str());
    if (!text) return std::nullopt;
    return parse_tv_text(*text, category, titles);
}

// Never blocks on a FIFO put in a file's place, and never reads a file that is
// too large to be a shortcut.
Result<std::string> read_tv_file_at(int dir_fd, const char* name, std::optional<FileStamp>* stamp) {
    return read_regular_file_at(dir_fd, name, kMaxTvFileSize, stamp);
}

}  // namespace tavrin
