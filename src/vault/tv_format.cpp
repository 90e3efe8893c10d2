#include "vault/tv_format.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <fcntl.h>

#include "core/fs.h"
#include "core/utf8.h"
#include "vault/names.h"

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

bool is_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// ---------------------------------------------------------------- plain texts other readers retype
//
// YAML 1.1 readers (PyYAML, npm yaml with version 1.1) and YAML 1.2 core-schema
// readers give some plain scalars a type: a file with `retry: no` or
// `value: 0777` would come back changed from any of them. These texts are
// written quoted. The forms are the YAML 1.1 type definitions (bool, int,
// float, null, timestamp, merge, value) together with where PyYAML and npm
// yaml read more than those, and the YAML 1.2 core schema.

// A cursor that consumes greedily; that is exact for the forms below, since
// no repeated class in them can also match what follows it.
struct Scan {
    std::string_view s;
    std::size_t i = 0;

    bool end() const { return i == s.size(); }
    bool eat(char c) {
        if (i == s.size() || s[i] != c) return false;
        ++i;
        return true;
    }
    bool eat_one_of(std::string_view set) {
        if (i == s.size() || set.find(s[i]) == std::string_view::npos) return false;
        ++i;
        return true;
    }
    // Up to `max` characters of `set`; how many.
    std::size_t run(std::string_view set, std::size_t max = std::string_view::npos) {
        std::size_t n = 0;
        while (n < max && eat_one_of(set)) ++n;
        return n;
    }
    std::string_view rest() const { return s.substr(i); }
};

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kDigitsUnderscore = "0123456789_";

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), s) != words.end();
}

// `[0-9][0-9_]*`, or nothing at all when `optional`.
bool integer_part(Scan& c, bool optional) {
    if (c.run(kDigits, 1) == 0) return optional;
    c.run(kDigitsUnderscore);
    return true;
}

// `[0-<first>]?[0-9]`: two digits where the first may lead, else one.
bool one_or_two_digits(Scan& c, char first) {
    const std::string_view r = c.rest();
    if (r.size() >= 2 && r[0] >= '0' && r[0] <= first && r[1] >= '0' && r[1] <= '9') {
        c.i += 2;
        return true;
    }
    return c.run(kDigits, 1) == 1;
}

// `(:[0-5]?[0-9])+`, the base 60 digits.
bool sexagesimal_groups(Scan& c) {
    std::size_t groups = 0;
    while (c.eat(':')) {
        if (!one_or_two_digits(c, '5')) return false;
        ++groups;
    }
    return groups > 0;
}

bool yaml_bool(std::string_view s) {
    return is_one_of(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "true", "True", "TRUE", "false",
                         "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"});
}

// YAML 1.1 ints; the decimal form is npm yaml's `[-+]?[0-9][0-9_]*`, which holds
// the definition's base 8 and base 10 forms; the YAML 1.2 core forms lie within.
bool yaml_1_1_int(std::string_view s) {
    Scan c{s};
    c.eat_one_of("-+");
    const Scan after_sign = c;
    if (c.eat('0')) {
        Scan b = c;
        if (b.eat('b') && b.run("01_") > 0 && b.end()) return true;
        b = c;
        if (b.eat('x') && b.run("0123456789abcdefABCDEF_") > 0 && b.end()) return true;
    }
    c = after_sign;
    if (!integer_part(c, false)) return false;
    return c.end() || (sexagesimal_groups(c) && c.end());
}

// YAML 1.2 core's octal form, which YAML 1.1 does not have.
bool yaml_1_2_octal(std::string_view s) {
    Scan c{s};
    return c.eat('0') && c.eat('o') && c.run("01234567") > 0 && c.end();
}

// YAML 1.1 floats, with the forms PyYAML and npm yaml read besides; the YAML
// 1.2 core forms lie within.
bool yaml_1_1_float(std::string_view s) {
    if (is_one_of(s, {".nan", ".NaN", ".NAN"})) return true;
    Scan start{s};
    start.eat_one_of("-+");
    if (is_one_of(start.rest(), {".inf", ".Inf", ".INF"})) return true;
    {  // the definition: `([0-9][0-9_]*)?\.[0-9.]*([eE][-+][0-9]+)?`
        Scan c = start;
        integer_part(c, true);
        if (c.eat('.')) {
            c.run("0123456789.");
            if (c.end()) return true;
            if (c.eat_one_of("eE") && c.eat_one_of("-+") && c.run(kDigits) > 0 && c.end()) return true;
        }
    }
    {  // npm yaml: `([0-9][0-9_]*)?\.[0-9_]*` and `([0-9][0-9_]*)?(\.[0-9_]*)?[eE][-+]?[0-9]+`
        Scan c = start;
        integer_part(c, true);
        const bool dot = c.eat('.');
        if (dot) c.run(kDigitsUnderscore);
        if (dot && c.end()) return true;
        if (c.eat_one_of("eE")) {
            c.eat_one_of("-+");
            if (c.run(kDigits) > 0 && c.end()) return true;
        }
    }
    {  // base 60: `[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*`
        Scan c = start;
        if (integer_part(c, false) && sexagesimal_groups(c) && c.eat('.')) {
            c.run(kDigitsUnderscore);
            if (c.end()) return true;
        }
    }
    return false;
}

// YAML 1.1 timestamps as PyYAML reads them (a little more than the definition:
// blanks also before an offset) or as npm yaml does (one-digit months and days
// without a time, one-digit minutes and seconds).
bool yaml_timestamp(std::string_view s, bool npm) {
    Scan c{s};
    if (c.run(kDigits, 4) != 4 || !c.eat('-')) return false;
    const std::size_t month = c.run(kDigits, 2);
    if (month == 0 || !c.eat('-')) return false;
    const std::size_t day = c.run(kDigits, 2);
    if (day == 0) return false;
    if (c.end()) return npm || (month == 2 && day == 2);
    if (!c.eat_one_of("Tt") && c.run(" \t") == 0) return false;
    if (c.run(kDigits, 2) == 0) return false;
    for (int field = 0; field < 2; ++field) {  // minute, second
        if (!c.eat(':')) return false;
        const std::size_t n = c.run(kDigits, 2);
        if (n == 0 || (!npm && n != 2)) return false;
    }
    if (c.eat('.') && c.run(kDigits) == 0 && npm) return false;
    if (c.end()) return true;
    c.run(" \t");
    if (c.eat('Z')) return c.end();
    if (!c.eat_one_of("-+")) return false;
    if (!(npm ? one_or_two_digits(c, '2') : c.run(kDigits, 2) > 0)) return false;
    if (c.eat(':') && c.run(kDigits, 2) != 2) return false;
    return c.end();
}

// True when some YAML reader takes the plain scalar `s` for a null, a boolean,
// a number, a date, a merge key or the value key rather than for text.
bool plain_is_retyped(std::string_view s) {
    if (s.empty() || is_null_word(s) || s == "=" || s == "<<" || yaml_bool(s)) return true;
    return yaml_1_1_int(s) || yaml_1_2_octal(s) || yaml_1_1_float(s) || yaml_timestamp(s, false) ||
           yaml_timestamp(s, true);
}

// A code point that may stand raw inside a scalar.
bool raw_printable(char32_t cp) {
    if (cp >= 0x20 && cp <= 0x7E) return true;
    if (cp < 0xA0) return false;  // C0, DEL, C1 (NEL included)
    if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
    return true;
}

bool plain_start(char32_t cp) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) return true;
    switch (cp) {
        case '_': case '/': case '.': case '(': case '$': case '+': case '=': case '^': case ';':
        case ')': case '~':
            return true;
        default:
            return cp >= 0xA0 && raw_printable(cp);
    }
}

// Plain style only where a YAML reader cannot take the text for anything else.
bool plain_allowed(std::string_view s) {
    if (plain_is_retyped(s)) return false;
    std::size_t pos = 0;
    if (!plain_start(next_code_point(s, pos))) return false;
    if (s.back() == ' ' || s.back() == ':') return false;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
    pos = 0;
    while (pos < s.size())
        if (!raw_printable(next_code_point(s, pos))) return false;
    return true;
}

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
        char32_t cp = next_code_point(s, pos);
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
        if (raw_printable(cp))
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
    if (tv.steps.empty()) {
        out += "steps: []\n";
        return out;
    }
    out += "steps:\n";
    for (const auto& st : tv.steps) {
        out += "- ";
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
    if (path.find('\0') != std::string::npos) return std::nullopt;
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
