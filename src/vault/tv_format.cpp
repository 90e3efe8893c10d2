#include "vault/tv_format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <yaml.h>

#include "actions/catalogue.h"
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
    if (s.empty() || is_null_word(s)) return false;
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

// ---------------------------------------------------------------- reading

namespace {

struct ParserCloser {
    void operator()(yaml_parser_t* p) const {
        yaml_parser_delete(p);
        delete p;
    }
};
struct DocumentCloser {
    void operator()(yaml_document_t* d) const {
        yaml_document_delete(d);
        delete d;
    }
};
using DocPtr = std::unique_ptr<yaml_document_t, DocumentCloser>;

struct Doc {
    yaml_document_t* doc;
    // What the record read so far has copied out of the document: aliases make
    // one node count again at every reference, and this bounds the total.
    std::size_t* left;

    yaml_node_t* node(int index) const { return yaml_document_get_node(doc, index); }
    bool take(std::size_t bytes) const {
        if (bytes > *left) return false;
        *left -= bytes;
        return true;
    }
};

// Every step and param entry counts as this much besides its texts.
constexpr std::size_t kEntryCost = 64;

Error too_large() { return fail("the document expands to more than its size allows"); }

std::string_view scalar_text(const yaml_node_t* n) {
    return {reinterpret_cast<const char*>(n->data.scalar.value), n->data.scalar.length};
}

bool is_plain(const yaml_node_t* n) { return n->data.scalar.style == YAML_PLAIN_SCALAR_STYLE; }
// A key with no value reads as an empty plain scalar.
bool is_no_value(const yaml_node_t* n) {
    return n->type == YAML_SCALAR_NODE && is_plain(n) && n->data.scalar.length == 0;
}

std::string kind_of(const yaml_node_t* n) {
    switch (n->type) {
        case YAML_SEQUENCE_NODE: return "sequence";
        case YAML_MAPPING_NODE: return "map";
        default: return "string \"" + std::string(scalar_text(n)) + "\"";
    }
}

Error invalid_type(const yaml_node_t* n, std::string_view expected) {
    return fail("invalid type: " + kind_of(n) + ", expected " + std::string(expected));
}

std::optional<Error> read_text_field(const Doc& d, const yaml_node_t* n, std::string& out) {
    if (n->type != YAML_SCALAR_NODE) return invalid_type(n, "a string");
    if (!d.take(n->data.scalar.length)) return too_large();
    out.assign(scalar_text(n));
    return std::nullopt;
}

std::optional<Error> read_optional_text(const Doc& d, const yaml_node_t* n, std::optional<std::string>& out) {
    if (n->type != YAML_SCALAR_NODE) return invalid_type(n, "a string");
    if (!d.take(n->data.scalar.length)) return too_large();
    std::string_view t = scalar_text(n);
    if (is_plain(n) && (t.empty() || is_null_word(t)))
        out.reset();
    else
        out = std::string(t);
    return std::nullopt;
}

// Walks a mapping's pairs: fn(key index, value node) for the record's own keys,
// once each; other keys are skipped.
template <std::size_t N, class Fn>
std::optional<Error> read_record(const Doc& d, const yaml_node_t* n, std::string_view name,
                                 const std::array<std::string_view, N>& keys, std::size_t required, Fn fn) {
    if (n->type != YAML_MAPPING_NODE) return invalid_type(n, name);
    std::array<bool, N> seen{};
    for (auto* p = n->data.mapping.pairs.start; p < n->data.mapping.pairs.top; ++p) {
        const yaml_node_t* k = d.node(p->key);
        const yaml_node_t* v = d.node(p->value);
        if (!k || !v) return fail("invalid node");
        if (k->type != YAML_SCALAR_NODE) continue;
        std::string_view key = scalar_text(k);
        for (std::size_t i = 0; i < N; ++i) {
            if (key != keys[i]) continue;
            if (seen[i]) return fail("duplicate field `" + std::string(key) + "`");
            seen[i] = true;
            if (auto e = fn(i, v)) return e;
            break;
        }
    }
    if (!seen[required]) return fail("missing field `" + std::string(keys[required]) + "`");
    return std::nullopt;
}

std::optional<Error> read_params(const Doc& d, const yaml_node_t* n, std::map<std::string, std::string>& out) {
    out.clear();
    if (is_no_value(n)) return std::nullopt;
    if (n->type != YAML_MAPPING_NODE) return invalid_type(n, "a map");
    for (auto* p = n->data.mapping.pairs.start; p < n->data.mapping.pairs.top; ++p) {
        const yaml_node_t* k = d.node(p->key);
        const yaml_node_t* v = d.node(p->value);
        if (!k || !v) return fail("invalid node");
        std::string key, value;
        if (!d.take(kEntryCost)) return too_large();
        if (auto e = read_text_field(d, k, key)) return e;
        if (auto e = read_text_field(d, v, value)) return e;
        // A repeated parameter is ambiguous: refuse the file rather than guess.
        if (!out.emplace(std::move(key), std::move(value)).second) return fail("duplicate entry in params");
    }
    return std::nullopt;
}

std::optional<Error> read_step(const Doc& d, const yaml_node_t* n, TvStep& out) {
    static constexpr std::array<std::string_view, 5> keys{"type", "title", "value", "parameter", "params"};
    return read_record(d, n, "struct TvStep", keys, 0, [&](std::size_t i, const yaml_node_t* v) -> std::optional<Error> {
        switch (i) {
            case 0: return read_text_field(d, v, out.type);
            case 1: return read_text_field(d, v, out.title);
            case 2: return read_text_field(d, v, out.value);
            case 3: return read_optional_text(d, v, out.parameter);
            default: return read_params(d, v, out.params);
        }
    });
}

std::optional<Error> read_steps(const Doc& d, const yaml_node_t* n, std::vector<TvStep>& out) {
    out.clear();
    if (is_no_value(n)) return std::nullopt;
    if (n->type != YAML_SEQUENCE_NODE) return invalid_type(n, "a sequence");
    for (auto* item = n->data.sequence.items.start; item < n->data.sequence.items.top; ++item) {
        const yaml_node_t* s = d.node(*item);
        if (!s) return fail("invalid node");
        TvStep step;
        if (!d.take(kEntryCost)) return too_large();
        if (auto e = read_step(d, s, step)) return e;
        out.push_back(std::move(step));
    }
    return std::nullopt;
}

std::optional<Error> read_shortcut(const Doc& d, const yaml_node_t* n, TvShortcut& out) {
    static constexpr std::array<std::string_view, 6> keys{"id", "name", "icon", "color", "description", "steps"};
    return read_record(d, n, "struct TvShortcut", keys, 1, [&](std::size_t i, const yaml_node_t* v) -> std::optional<Error> {
        switch (i) {
            case 0: return read_text_field(d, v, out.id);
            case 1: return read_text_field(d, v, out.name);
            case 2: return read_text_field(d, v, out.icon);
            case 3: return read_text_field(d, v, out.color);
            case 4: return read_optional_text(d, v, out.description);
            default: return read_steps(d, v, out.steps);
        }
    });
}

}  // namespace

namespace {

// Nesting is refused past this depth before the document is built: the
// parser's cost grows with the square of the depth, also in ignored keys.
constexpr int kMaxDepth = 64;

using ParserPtr = std::unique_ptr<yaml_parser_t, ParserCloser>;

// A UTF-8 parser over `text`, or null when libyaml cannot set one up.
ParserPtr open_parser(std::string_view text) {
    auto* raw = new yaml_parser_t;
    if (!yaml_parser_initialize(raw)) {
        delete raw;  // never initialised, so not for yaml_parser_delete
        return nullptr;
    }
    ParserPtr parser(raw);
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
    return parser;
}

std::optional<Error> check_depth(std::string_view text) {
    ParserPtr parser = open_parser(text);
    if (!parser) return fail("out of memory");
    int depth = 0;
    for (;;) {
        yaml_event_t event;
        if (!yaml_parser_parse(parser.get(), &event)) return std::nullopt;  // the load reports it
        const yaml_event_type_t type = event.type;
        yaml_event_delete(&event);
        if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) {
            if (++depth > kMaxDepth) return fail("recursion limit exceeded");
        } else if (type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) {
            --depth;
        } else if (type == YAML_STREAM_END_EVENT) {
            return std::nullopt;
        }
    }
}

}  // namespace

Result<TvShortcut> read_tv_text(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    if (auto e = check_depth(text)) return *e;

    ParserPtr parser = open_parser(text);
    if (!parser) return fail("out of memory");

    auto load = [&](DocPtr& out) -> bool {
        out.reset(new yaml_document_t);
        if (!yaml_parser_load(parser.get(), out.get())) {
            delete out.release();
            return false;
        }
        return true;
    };
    auto syntax_error = [&]() {
        std::string problem = parser->problem ? parser->problem : "syntax error";
        return fail(problem);
    };

    DocPtr first;
    if (!load(first)) return syntax_error();
    yaml_node_t* root = yaml_document_get_root_node(first.get());
    if (!root) return fail("EOF while parsing a value");
    DocPtr second;
    if (!load(second)) return syntax_error();
    if (yaml_document_get_root_node(second.get())) return fail("deserializing from YAML containing more than one document is not supported");

    // Hand-written anchors stay well inside this; alias bombs do not.
    std::size_t left = std::min(kMaxExpandedSize, text.size() * kMaxExpansion + kExpansionAllowance);
    TvShortcut tv;
    if (auto e = read_shortcut(Doc{first.get(), &left}, root, tv)) return *e;
    return tv;
}

Shortcut shortcut_from_tv(TvShortcut tv, const std::string& category) {
    Shortcut s;
    s.id = tv.id.empty() ? "tv-" + slugify(category + "-" + tv.name) : std::move(tv.id);
    s.name = std::move(tv.name);
    s.icon = tv.icon.empty() ? "command" : std::move(tv.icon);
    s.color = tv.color.empty() ? "blue" : std::move(tv.color);
    s.description = std::move(tv.description);
    s.category = category;
    s.steps.reserve(tv.steps.size());
    std::size_t position = 0;
    for (auto& st : tv.steps) {
        ShortcutStep step;
        step.id = "step-" + std::to_string(++position);
        step.title = st.title.empty() ? action_title(st.type) : std::move(st.title);
        step.type = std::move(st.type);
        step.value = std::move(st.value);
        step.parameter = std::move(st.parameter);
        step.params = std::move(st.params);
        s.steps.push_back(std::move(step));
    }
    s.actionsCount = static_cast<std::uint32_t>(s.steps.size());
    return s;
}

std::optional<Shortcut> parse_tv_text(std::string_view text, const std::string& category) {
    auto tv = read_tv_text(text);
    if (!tv) return std::nullopt;
    return shortcut_from_tv(std::move(*tv), category);
}

std::optional<Shortcut> parse_tv_file(const std::string& path, const std::string& category) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // Never blocks on a FIFO put in a file's place, and never reads a file
    // that is too large to be a shortcut.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxTvFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxTvFileSize) {
            ::close(fd);
            return std::nullopt;  // unreadable, or grown past the limit while read
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse_tv_text(text, category);
}

}  // namespace tavrin
