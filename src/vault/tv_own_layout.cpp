// The writer's layout, line by line: the keys in their order and places, each
// value one plain scalar that reads as itself or one double-quoted scalar
// with the writer's escapes. Whatever else a line holds, the text is left to
// the YAML reader, so this never has to decide what YAML would make of it.
#include "vault/tv_own_layout.h"

#include <string>

#include "core/utf8.h"
#include "vault/yaml_quoting.h"

namespace tavrin {

namespace {

// Written keys longer than this use YAML's "? " form, which is left to YAML.
constexpr std::size_t kLongestKey = 1000;

struct Lines {
    std::string_view text;
    std::size_t pos = 0;

    bool end() const { return pos == text.size(); }
    // The next line, without its "\n"; false at the end or on a last line without one.
    bool next(std::string_view& line) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return false;
        line = text.substr(pos, nl - pos);
        pos = nl + 1;
        return true;
    }
    bool next_starts_with(std::string_view prefix) const { return text.substr(pos).starts_with(prefix); }
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `digits` hex digits at s[i], advancing i; false when they are not there.
bool hex_code_point(std::string_view s, std::size_t& i, int digits, char32_t& cp) {
    if (s.size() - i < static_cast<std::size_t>(digits)) return false;
    cp = 0;
    for (int d = 0; d < digits; ++d) {
        const int v = hex_digit(s[i++]);
        if (v < 0) return false;
        cp = cp * 16 + static_cast<char32_t>(v);
    }
    return cp < 0xD800 || cp > 0xDFFF;
}

// The double-quoted scalar at the start of `s`, on one line, with the escapes
// the writer uses: how many bytes it takes, or 0.
std::size_t double_quoted(std::string_view s, std::string& out) {
    out.clear();
    std::size_t i = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') return i + 1;
        if (c != '\\') {
            const std::size_t start = i;
            if (!yaml_raw_printable(next_code_point(s, i))) return 0;
            out.append(s.substr(start, i - start));
            continue;
        }
        if (++i == s.size()) return 0;
        char32_t cp = 0;
        switch (s[i++]) {
            case '"': out += '"'; continue;
            case '\\': out += '\\'; continue;
            case '0': out += '\0'; continue;
            case 'a': out += '\a'; continue;
            case 'b': out += '\b'; continue;
            case 't': out += '\t'; continue;
            case 'n': out += '\n'; continue;
            case 'v': out += '\v'; continue;
            case 'f': out += '\f'; continue;
            case 'r': out += '\r'; continue;
            case 'e': out += '\x1B'; continue;
            case 'N': cp = 0x85; break;
            case 'L': cp = 0x2028; break;
            case 'P': cp = 0x2029; break;
            case 'x':
                if (!hex_code_point(s, i, 2, cp)) return 0;
                break;
            case 'u':
                if (!hex_code_point(s, i, 4, cp)) return 0;
                break;
            default: return 0;
        }
        append_utf8(out, cp);
    }
    return 0;
}

// `s` whole as one scalar; `plain` tells its style.
bool scalar(std::string_view s, std::string& out, bool& plain) {
    plain = !s.starts_with('"');
    if (!plain) return double_quoted(s, out) == s.size();
    if (!plain_reads_as_itself(s)) return false;
    out.assign(s);
    return true;
}

// `line` is `key: <scalar>`.
bool field(std::string_view line, std::string_view key, std::string& out) {
    bool plain = false;
    return line.starts_with(key) && line.substr(key.size()).starts_with(": ") &&
           scalar(line.substr(key.size() + 2), out, plain);
}

// The same for an optional text, which a plain null word leaves absent.
bool optional_field(std::string_view line, std::string_view key, std::optional<std::string>& out) {
    bool plain = false;
    std::string text;
    if (!line.starts_with(key) || !line.substr(key.size()).starts_with(": ") ||
        !scalar(line.substr(key.size() + 2), text, plain))
        return false;
    if (plain && is_null_word(text))
        out.reset();
    else
        out = std::move(text);
    return true;
}

// `line` is `<key>: <scalar>`, the key plain or double-quoted.
bool entry(std::string_view line, std::string& key, std::string& value) {
    std::size_t key_size = 0;
    if (line.starts_with('"')) {
        key_size = double_quoted(line, key);
        if (key_size == 0) return false;
    } else {
        key_size = line.find(": ");
        if (key_size == std::string_view::npos || !plain_reads_as_itself(line.substr(0, key_size))) return false;
        key.assign(line.substr(0, key_size));
    }
    bool plain = false;
    return key_size <= kLongestKey && line.substr(key_size).starts_with(": ") &&
           scalar(line.substr(key_size + 2), value, plain);
}

bool read_step(Lines& in, TvStep& step) {
    std::string_view line;
    if (!in.next(line) || !line.starts_with("- ") || !field(line.substr(2), "type", step.type)) return false;
    if (!in.next(line) || !line.starts_with("  ") || !field(line.substr(2), "title", step.title)) return false;
    if (!in.next(line) || !line.starts_with("  ") || !field(line.substr(2), "value", step.value)) return false;
    if (in.next_starts_with("  parameter: ")) {
        if (!in.next(line) || !optional_field(line.substr(2), "parameter", step.parameter)) return false;
    }
    if (!in.next_starts_with("  params:\n")) return true;
    in.next(line);
    do {
        std::string key, value;
        if (!in.next(line) || !line.starts_with("    ") || !entry(line.substr(4), key, value)) return false;
        if (!step.params.emplace(std::move(key), std::move(value)).second) return false;
    } while (in.next_starts_with("    "));
    return true;
}

}  // namespace

std::optional<TvShortcut> read_own_layout(std::string_view text) {
    Lines in{text};
    std::string_view line;
    TvShortcut tv;
    if (!in.next(line) || !field(line, "id", tv.id)) return std::nullopt;
    if (!in.next(line) || !field(line, "name", tv.name)) return std::nullopt;
    if (!in.next(line) || !field(line, "icon", tv.icon)) return std::nullopt;
    if (!in.next(line) || !field(line, "color", tv.color)) return std::nullopt;
    if (!in.next(line)) return std::nullopt;
    if (line.starts_with("description: ")) {
        if (!optional_field(line, "description", tv.description) || !in.next(line)) return std::nullopt;
    }
    if (line == "steps: []") {
        if (!in.end()) return std::nullopt;
        return tv;
    }
    if (line != "steps:") return std::nullopt;
    do {
        TvStep& step = tv.steps.emplace_back();
        if (!read_step(in, step)) return std::nullopt;
    } while (!in.end());
    return tv;
}

}  // namespace tavrin
