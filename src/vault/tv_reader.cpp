// Reading ".tv" texts in one pass over YAML events: the nesting limit is
// checked on the way, the first document is kept as a compact tree (aliases
// point back into it), and the record is taken from that tree.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>

#include "core/utf8.h"
#include "vault/tv_format.h"
#include "vault/tv_own_layout.h"
#include "vault/yaml_depth.h"
#include "vault/yaml_events.h"
#include "vault/yaml_quoting.h"

namespace tavrin {

namespace {

// ---------------------------------------------------------------- the tree

enum class Kind : std::uint8_t { scalar, sequence, mapping };

// The tags that decide what a scalar is; any other reads as no tag.
enum class Tag : std::uint8_t { none, str, null };

struct Node {
    Kind kind;
    bool plain = false;      // scalars: written without quotes or block indicator
    Tag tag = Tag::none;     // scalars
    std::uint32_t begin = 0;  // scalar: offset in Tree::chars; container: offset in Tree::children
    std::uint32_t size = 0;   // scalar: length; container: number of children (keys and values alternate)
};

struct Tree {
    std::vector<Node> nodes;
    std::vector<std::uint32_t> children;
    std::string chars;

    std::string_view text(const Node& n) const { return {chars.data() + n.begin, n.size}; }
    const Node& child(const Node& n, std::uint32_t i) const { return nodes[children[n.begin + i]]; }
};

// Builds the tree of one document from its events, and finds what the
// document loader refuses: an alias to no anchor, an anchor given twice.
class Builder {
public:
    explicit Builder(Tree& tree) : tree_(&tree) {}

    // False with `error` set when the document cannot be loaded.
    bool add(const YamlEvent& e, std::string& error) {
        switch (e.type) {
            case YamlEventType::scalar: {
                const std::uint32_t index = new_node(Kind::scalar);
                Node& n = tree_->nodes[index];
                n.plain = e.style == YamlScalarStyle::plain;
                n.tag = e.tag == kYamlStrTag ? Tag::str : e.tag == kYamlNullTag ? Tag::null : Tag::none;
                n.begin = static_cast<std::uint32_t>(tree_->chars.size());
                n.size = static_cast<std::uint32_t>(e.text.size());
                tree_->chars.append(e.text);
                if (!anchor(e.anchor, index, error)) return false;
                finished(index);
                return true;
            }
            case YamlEventType::sequence_start:
            case YamlEventType::mapping_start: {
                const bool seq = e.type == YamlEventType::sequence_start;
                const std::uint32_t index = new_node(seq ? Kind::sequence : Kind::mapping);
                if (!anchor(e.anchor, index, error)) return false;
                open_.push_back({index, pending_.size()});
                return true;
            }
            case YamlEventType::sequence_end:
            case YamlEventType::mapping_end: {
                const auto [index, start] = open_.back();
                open_.pop_back();
                Node& n = tree_->nodes[index];
                n.begin = static_cast<std::uint32_t>(tree_->children.size());
                n.size = static_cast<std::uint32_t>(pending_.size() - start);
                tree_->children.insert(tree_->children.end(), pending_.begin() + static_cast<std::ptrdiff_t>(start),
                                       pending_.end());
                pending_.resize(start);
                finished(index);
                return true;
            }
            case YamlEventType::alias: {
                const auto it = anchors_.find(std::string(e.text));
                if (it == anchors_.end()) {
                    error = "found undefined alias";
                    return false;
                }
                finished(it->second);
                return true;
            }
            default:
                return true;
        }
    }

    bool has_root() const { return root_ >= 0; }
    std::uint32_t root() const { return static_cast<std::uint32_t>(root_); }

private:
    std::uint32_t new_node(Kind kind) {
        tree_->nodes.push_back(Node{kind});
        return static_cast<std::uint32_t>(tree_->nodes.size() - 1);
    }

    bool anchor(std::string_view name, std::uint32_t index, std::string& error) {
        if (name.empty()) return true;
        if (!anchors_.emplace(std::string(name), index).second) {
            error = "second occurrence";
            return false;
        }
        return true;
    }

    void finished(std::uint32_t index) {
        if (open_.empty()) {
            if (root_ < 0) root_ = index;
        } else {
            pending_.push_back(index);
        }
    }

    Tree* tree_;
    struct Open {
        std::uint32_t index;
        std::size_t start;  // where its children begin in pending_
    };
    std::vector<Open> open_;
    std::vector<std::uint32_t> pending_;
    std::unordered_map<std::string, std::uint32_t> anchors_;
    std::int64_t root_ = -1;
};

// ---------------------------------------------------------------- the record

// What the record read so far has copied out of the tree: aliases make one
// node count again at every reference, and this bounds the total.
struct Doc {
    const Tree& tree;
    std::size_t left;

    bool take(std::size_t bytes) {
        if (bytes > left) return false;
        left -= bytes;
        return true;
    }
};

// Every step and param entry counts as this much besides its texts.
constexpr std::size_t kEntryCost = 64;

Error too_large() { return fail("the document expands to more than its size allows"); }

// A key with no value reads as an empty plain scalar; `!!str` makes it a text.
bool is_no_value(const Node& n) { return n.kind == Kind::scalar && n.plain && n.size == 0 && n.tag != Tag::str; }

// A plain null word or no value is absent, and so is whatever `!!null` marks;
// `!!str` makes any scalar a text.
bool is_absent(const Doc& d, const Node& n) {
    if (n.tag != Tag::none) return n.tag == Tag::null;
    const std::string_view t = d.tree.text(n);
    return n.plain && (t.empty() || is_null_word(t));
}

std::string kind_of(const Doc& d, const Node& n) {
    switch (n.kind) {
        case Kind::sequence: return "sequence";
        case Kind::mapping: return "map";
        default: return "string \"" + std::string(d.tree.text(n)) + "\"";
    }
}

Error invalid_type(const Doc& d, const Node& n, std::string_view expected) {
    return fail("invalid type: " + kind_of(d, n) + ", expected " + std::string(expected));
}

// `out` null: checked and counted, not kept.
Status read_text_field(Doc& d, const Node& n, std::string* out) {
    if (n.kind != Kind::scalar) return invalid_type(d, n, "a string");
    if (!d.take(n.size)) return too_large();
    if (out) out->assign(d.tree.text(n));
    return {};
}

Status read_optional_text(Doc& d, const Node& n, std::optional<std::string>* out) {
    if (n.kind != Kind::scalar) return invalid_type(d, n, "a string");
    if (!d.take(n.size)) return too_large();
    if (!out) return {};
    if (is_absent(d, n))
        out->reset();
    else
        *out = std::string(d.tree.text(n));
    return {};
}

// Walks a mapping's pairs: fn(key index, value node) for the record's own keys,
// once each; other keys are skipped.
template <std::size_t N, class Fn>
Status read_record(Doc& d, const Node& n, std::string_view name, const std::array<std::string_view, N>& keys,
                   std::size_t required, Fn fn) {
    if (n.kind != Kind::mapping) return invalid_type(d, n, name);
    std::array<bool, N> seen{};
    for (std::uint32_t i = 0; i < n.size; i += 2) {
        const Node& k = d.tree.child(n, i);
        const Node& v = d.tree.child(n, i + 1);
        if (k.kind != Kind::scalar) continue;
        std::string_view key = d.tree.text(k);
        for (std::size_t f = 0; f < N; ++f) {
            if (key != keys[f]) continue;
            if (seen[f]) return fail("duplicate field `" + std::string(key) + "`");
            seen[f] = true;
            if (auto st = fn(f, v); !st) return st;
            break;
        }
    }
    if (!seen[required]) return fail("missing field `" + std::string(keys[required]) + "`");
    return {};
}

Status read_params(Doc& d, const Node& n, std::map<std::string, std::string>* out) {
    if (out) out->clear();
    if (is_no_value(n)) return {};
    if (n.kind != Kind::mapping) return invalid_type(d, n, "a map");
    std::set<std::string_view> keys;  // when the entries are not kept
    for (std::uint32_t i = 0; i < n.size; i += 2) {
        const Node& k = d.tree.child(n, i);
        const Node& v = d.tree.child(n, i + 1);
        if (!d.take(kEntryCost)) return too_large();
        std::string key, value;
        if (auto st = read_text_field(d, k, out ? &key : nullptr); !st) return st;
        if (auto st = read_text_field(d, v, out ? &value : nullptr); !st) return st;
        // A repeated parameter is ambiguous: refuse the file rather than guess.
        const bool fresh =
            out ? out->emplace(std::move(key), std::move(value)).second : keys.insert(d.tree.text(k)).second;
        if (!fresh) return fail("duplicate entry in params");
    }
    return {};
}

Status read_step(Doc& d, const Node& n, TvStep* out) {
    static constexpr std::array<std::string_view, 5> keys{"type", "title", "value", "parameter", "params"};
    return read_record(d, n, "struct TvStep", keys, 0, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: return read_text_field(d, v, out ? &out->type : nullptr);
            case 1: return read_text_field(d, v, out ? &out->title : nullptr);
            case 2: return read_text_field(d, v, out ? &out->value : nullptr);
            case 3: return read_optional_text(d, v, out ? &out->parameter : nullptr);
            default: return read_params(d, v, out ? &out->params : nullptr);
        }
    });
}

// The steps kept in `out`, or only counted in `count` when `out` is null.
Status read_steps(Doc& d, const Node& n, std::vector<TvStep>* out, std::uint32_t& count) {
    if (out) out->clear();
    count = 0;
    if (is_no_value(n)) return {};
    if (n.kind != Kind::sequence) return invalid_type(d, n, "a sequence");
    for (std::uint32_t i = 0; i < n.size; ++i) {
        const Node& s = d.tree.child(n, i);
        if (!d.take(kEntryCost)) return too_large();
        if (out) {
            TvStep step;
            if (auto st = read_step(d, s, &step); !st) return st;
            out->push_back(std::move(step));
        } else {
            if (auto st = read_step(d, s, nullptr); !st) return st;
        }
        ++count;
    }
    return {};
}

// Everything a shortcut file holds goes through the same checks whether it is
// kept (`steps` set) or only summarised.
struct Fields {
    std::string* id;
    std::string* name;
    std::string* icon;
    std::string* color;
    std::optional<std::string>* description;
    std::vector<TvStep>* steps;
    std::uint32_t step_count = 0;
};

Status read_shortcut(Doc& d, const Node& n, Fields& out) {
    static constexpr std::array<std::string_view, 6> keys{"id", "name", "icon", "color", "description", "steps"};
    return read_record(d, n, "struct TvShortcut", keys, 1, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: return read_text_field(d, v, out.id);
            case 1: return read_text_field(d, v, out.name);
            case 2: return read_text_field(d, v, out.icon);
            case 3: return read_text_field(d, v, out.color);
            case 4: return read_optional_text(d, v, out.description);
            default: return read_steps(d, v, out.steps, out.step_count);
        }
    });
}

// ---------------------------------------------------------------- the pass

// Nesting is refused past this depth: the parser's cost grows with the square
// of the depth, also in ignored keys.
constexpr int kMaxDepth = 64;

// The first document's tree, or the error the text gives before any record is
// read. Precedence follows the document reader that came first: too deep
// anywhere before a syntax error; then the first document's load error; an
// empty stream; then the second document's load error, or its presence.
Status load_tree(std::string_view text, Tree& tree, std::uint32_t& root) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Without that many flow openers, the events' own count is quick enough.
    const auto openers = std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; });
    if (openers > kMaxDepth && nesting_exceeds(text, kMaxDepth)) return fail("recursion limit exceeded");
    YamlEvents events(text);

    tree.nodes.reserve(64);
    tree.chars.reserve(text.size());
    Builder first(tree);
    Tree second_tree;  // a second document is only checked, never read
    Builder second(second_tree);
    int documents = 0;       // document starts seen
    bool loaded = false;     // the second document (or the stream's end) reached
    std::optional<std::string> load_error;
    int depth = 0;
    for (;;) {
        YamlEvent event;
        if (!events.next(event)) {
            if (!loaded && !load_error) load_error = events.error();
            break;
        }
        const YamlEventType type = event.type;
        if (type == YamlEventType::sequence_start || type == YamlEventType::mapping_start) {
            if (++depth > kMaxDepth) return fail("recursion limit exceeded");
        } else if (type == YamlEventType::sequence_end || type == YamlEventType::mapping_end) {
            --depth;
        }
        if (type == YamlEventType::stream_end) {
            loaded = true;
            break;
        }
        if (loaded || load_error) continue;  // only the depth is still checked
        if (type == YamlEventType::document_start) {
            ++documents;
        } else if (type == YamlEventType::document_end) {
            if (documents == 2) loaded = true;
        } else {
            std::string error;
            if (!(documents == 1 ? first : second).add(event, error)) load_error = std::move(error);
        }
    }
    if (load_error) return fail(std::move(*load_error));
    if (!first.has_root()) return fail("EOF while parsing a value");
    if (documents >= 2) return fail("deserializing from YAML containing more than one document is not supported");
    root = first.root();
    return {};
}

// Hand-written anchors stay well inside this; alias bombs do not.
std::size_t expansion_budget(std::string_view text) {
    return std::min(kMaxExpandedSize, text.size() * kMaxExpansion + kExpansionAllowance);
}

}  // namespace

Result<TvShortcut> read_tv_yaml(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    Tree tree;
    std::uint32_t root = 0;
    if (auto st = load_tree(text, tree, root); !st) return st.failure();
    TvShortcut tv;
    Fields fields{&tv.id, &tv.name, &tv.icon, &tv.color, &tv.description, &tv.steps};
    Doc d{tree, expansion_budget(text)};
    if (auto st = read_shortcut(d, tree.nodes[root], fields); !st) return st.failure();
    return tv;
}

Result<TvShortcut> read_tv_text(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    if (auto own = read_own_layout(text)) return std::move(*own);
    return read_tv_yaml(text);
}

Result<TvSummary> read_tv_summary(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    if (auto own = read_own_layout(text))
        return TvSummary{std::move(own->id), std::move(own->name), std::move(own->description),
                         static_cast<std::uint32_t>(own->steps.size())};
    Tree tree;
    std::uint32_t root = 0;
    if (auto st = load_tree(text, tree, root); !st) return st.failure();
    TvSummary summary;
    Fields fields{&summary.id, &summary.name, nullptr, nullptr, &summary.description, nullptr};
    Doc d{tree, expansion_budget(text)};
    if (auto st = read_shortcut(d, tree.nodes[root], fields); !st) return st.failure();
    summary.step_count = fields.step_count;
    return summary;
}

}  // namespace tavrin
