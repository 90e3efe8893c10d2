// The document-based reader of ".tv" texts that the event-based one replaced,
// kept as the oracle of the differential test: every text must read the same.
#include "reference_tv_reader.h"

#include <algorithm>
#include <array>
#include <memory>

#include <yaml.h>

#include "core/utf8.h"

namespace tavrin::testing {

namespace {

bool is_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

}  // namespace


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

// A parser over `text` (valid UTF-8), or null when libyaml cannot set one up.
// libyaml finds the encoding itself, taking off a leading byte order mark.
ParserPtr open_parser(std::string_view text) {
    auto* raw = new yaml_parser_t;
    if (!yaml_parser_initialize(raw)) {
        delete raw;  // never initialised, so not for yaml_parser_delete
        return nullptr;
    }
    ParserPtr parser(raw);
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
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

Result<TvShortcut> reference_read_tv_text(std::string_view text) {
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

}  // namespace tavrin::testing
