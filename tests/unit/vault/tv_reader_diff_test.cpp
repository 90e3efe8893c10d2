// The reader against the document-based libyaml one it replaced: every text,
// generated or hand-made, must give the same record or the same error, and the
// summary reader must agree with both. Syntax errors count as one error: the
// parsers word them differently. Where YAML 1.2 reads what libyaml, a YAML 1.1
// parser, refused or read otherwise, the cases say so.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_tv_reader.h"
#include "vault/tv_format.h"

namespace {

using namespace tavrin;

// The reader's own errors, which both readers word alike.
bool is_record_error(const std::string& e) {
    // Only the prefix decides the class. describe then keeps the whole message, so a record error
    // must match word for word across readers, while every other message collapses to "syntax".
    for (const char* prefix : {"missing field", "duplicate field", "invalid type", "duplicate entry in params",
                               "the document expands", "recursion limit exceeded", "EOF while parsing a value",
                               "deserializing from YAML containing more than one document", "found undefined alias",
                               "second occurrence", "stream did not contain valid UTF-8"})
        if (e.starts_with(prefix)) return true;
    return false;
}

std::string describe(const Result<TvShortcut>& r) {
    if (!r) return "error: " + (is_record_error(r.error()) ? r.error() : std::string("syntax"));
    std::string out = "id=" + r->id + " name=" + r->name + " icon=" + r->icon + " color=" + r->color +
                      " description=" + (r->description ? "'" + *r->description + "'" : "none") + " steps=[";
    for (const auto& st : r->steps) {
        // Params are appended in the order their container yields them, so both readers must hold
        // them in the same order for the texts to be equal.
        out += "{" + st.type + "|" + st.title + "|" + st.value + "|" + (st.parameter ? *st.parameter : "<none>");
        for (const auto& [k, v] : st.params) out += "|" + k + "=" + v;
        out += "}";
    }
    return out + "]";
}

// Empty when both readers agree on `text`, else what differs.
std::string difference(const std::string& text) {
    // The reference result is the expected one. The summary reader is also checked against the
    // reference's success or failure, not against the new reader's.
    const auto expected = tavrin::testing::reference_read_tv_text(text);
    const auto got = read_tv_text(text);
    // Turns a read result into one line of text, so that two results can be compared with a plain
    // string equality. The fields come in a fixed order. A description is shown in quotes so an
    // empty one differs from "none". For example, name "a" with empty id, icon, color and steps
    // and no description gives "id= name=a icon= color= description=none steps=[]".
    const std::string want = describe(expected), have = describe(got);
    // Which fault a broken text shows first, too deep or a syntax error, is the parser's.
    const bool both_broken = !expected && !got && (want == "error: syntax" || have == "error: syntax");
    if (want != have && !both_broken) return "read: expected " + want + "\n      got " + have;
    const auto summary = read_tv_summary(text);
    // Once the readers agree, the summary reader must succeed exactly when the reference does.
    if (summary.ok() != expected.ok()) return "summary: ok is " + std::to_string(summary.ok()) + " for " + want;
    if (!summary) {
        // The summary's failure is wrapped as a record result so describe classifies it the same
        // way. It is then compared with the new reader's text, which is what the summary should
        // mirror even when both_broken let the two readers differ.
        if (describe(Result<TvShortcut>(summary.failure())) != have)
            return "summary: error " + summary.error() + " for " + want;
        return {};
    }
    // A successful summary must equal the reference record's id, name and description, plus its
    // step count narrowed to 32 bits.
    const TvSummary same{expected->id, expected->name, expected->description,
                         static_cast<std::uint32_t>(expected->steps.size())};
    if (!(*summary == same)) return "summary: differs from " + want;
    return {};
}

// Deterministic everywhere: only the engine's raw output is used, never a
// distribution (their results differ between standard libraries).
class Generator {
public:
    // The same seed always yields the same sequence of files, because std::mt19937's output is
    // fixed by the standard. A failure is therefore reproducible from its file index.
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // anchors_ is reset first so that aliases in a file only name anchors issued for that same
    // file. CRLF conversion runs before corruption, so an edit may land on a '\r'. corrupted_
    // records whether edits were made, so the test can tell edited files apart.
    std::string file() {
        anchors_ = 0;
        std::string out;
        if (one_in(20)) out += "\xEF\xBB\xBF";
        if (one_in(8)) out += "---\n";
        if (one_in(6)) out += "# a comment\n";
        // One file in six is a single flow mapping; the rest are block mappings.
        const int style = pick(6);
        if (style == 0) {
            out += flow_map_of_shortcut();
            out += "\n";
        } else {
            out += block_shortcut();
        }
        if (one_in(15)) out += "...\n";
        // Appending a second document makes a multi-document stream, so that case gets compared
        // too.
        if (one_in(25)) out += "---\nname: second\n";
        if (one_in(30)) out += "---\n";
        if (one_in(10)) out = with_crlf(out);
        corrupted_ = one_in(6);
        if (corrupted_) corrupt(out);
        return out;
    }

private:
    // Returns 0 to n-1. n must not be zero, since the modulo would then divide by zero. Callers
    // guard against this, as alias does with anchors_ and corrupt does with an empty string.
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    bool one_in(std::uint32_t n) { return pick(n) == 0; }

    // The words include ones whose plain-scalar meaning differs between YAML 1.1 and 1.2, such as
    // "yes", "no" and "0x1F". Others hold indicator characters inside plain text, such as "x#y",
    // "a:b" and "ends-".
    std::string word() {
        static const char* words[] = {"alpha", "Bravo", "x", "get-url", "count", "run-shell-command", "text",
                                      "42", "-7", "3.5", "true", "no", "yes", "0x1F", "1e3", "a b", "caf\xC3\xA9",
                                      "\xF0\x9F\x98\x80", "path/to/file", "http://e.com/?q=1", "x#y", "a:b",
                                      "ends-", "(paren)", "$var", "=eq"};
        // sizeof words / sizeof *words is the element count, 26, so every word can be drawn.
        return words[pick(sizeof words / sizeof *words)];
    }

    std::string key_word() {
        static const char* keys[] = {"id", "name", "icon", "color", "description", "steps", "type", "title",
                                     "value", "parameter", "params", "Name", "other", "x", "timeout"};
        return keys[pick(sizeof keys / sizeof *keys)];
    }

    // One value in eight gets an anchor named a1, a2, and so on. Once two exist, one time in ten
    // the previous number is reused: with anchors_ at 3, the result is "&a2 ", a duplicate anchor
    // name.
    std::string anchor_prefix() {
        if (!one_in(8)) return "";
        ++anchors_;
        // Now and then the same anchor twice.
        return "&a" + std::to_string(one_in(10) && anchors_ > 1 ? anchors_ - 1 : anchors_) + " ";
    }

    // Picks uniformly among the anchors issued so far; for example, anchors_ 3 gives *a1, *a2 or
    // *a3. With no anchor yet, or one time in ten, it gives an alias to an undefined anchor.
    std::string alias() {
        if (anchors_ == 0 || one_in(10)) return "*nowhere";
        return "*a" + std::to_string(1 + pick(static_cast<std::uint32_t>(anchors_)));
    }

    // A scalar in one of YAML's styles, on one line unless `indent` allows a block.
    std::string scalar(int indent) {
        // An indent of -1 means one-line context. Block scalars are produced only for indent >= 0,
        // with their lines at indent+2; indent 0 gives, for example, "|\n  alpha\n  x".
        switch (pick(18)) {
            case 0: return "";
            case 1: return "~";
            case 2: return one_in(2) ? "null" : (one_in(2) ? "Null" : "NULL");
            case 3: return "''";
            case 4: return "\"\"";
            case 5: return "'" + word() + " it''s'";
            case 6: return "\"" + word() + "\\t\\u00e9\\n\\\"q\\\"\"";
            case 7: return "\"null\"";
            case 8:
                if (indent >= 0) return "|\n" + std::string(indent + 2, ' ') + word() + "\n" +
                                        std::string(indent + 2, ' ') + word();
                return word();
            case 9:
                if (indent >= 0) return ">-\n" + std::string(indent + 2, ' ') + word() + "\n" +
                                        std::string(indent + 2, ' ') + word();
                return word();
            case 10: return alias();
            case 11: return "!!str " + word();
            case 12: return word() + " " + word();
            default: return word();
        }
    }

    // A value where a text is expected: mostly a scalar, sometimes a collection.
    std::string text_value(int indent) {
        const std::string a = anchor_prefix();
        switch (pick(14)) {
            case 0: return a + "[" + word() + ", " + word() + "]";
            case 1: return a + "{" + word() + ": " + word() + "}";
            case 2: return a + "[]";
            default: {
                // After an anchor the scalar is forced onto one line by passing -1, so no block
                // scalar follows an anchor.
                std::string s = scalar(a.empty() ? indent : -1);
                if (s.empty() && !a.empty()) return a;
                return a + s;
            }
        }
    }

    std::string params_block(int indent) {
        std::string out;
        const std::string pad(indent, ' ');
        int n = 1 + static_cast<int>(pick(4));
        for (int i = 0; i < n; ++i) {
            std::string k = one_in(3) ? key_word() : word();
            // Keys containing ':' or '#', the empty key, "-7" and "ends-" are wrapped in single
            // quotes.
            if (k.find_first_of(":#") != std::string::npos || k.empty() || k == "-7" || k == "ends-")
                k = "'" + k + "'";
            // Param values come from text_value(-1), so they never span lines.
            out += pad + k + ": " + text_value(-1) + "\n";
        }
        return out;
    }

    std::string params_value(int indent) {
        switch (pick(8)) {
            // This flow mapping always repeats key k, which exercises duplicate param entries.
            case 0: return " " + anchor_prefix() + "{" + word() + ": " + word() + ", k: v, k: w}\n";
            case 1: return " {}\n";
            case 2: return "\n";
            case 3: return " " + scalar(-1) + "\n";
            case 4: return " " + alias() + "\n";
            // Half the time params is a block mapping indented two columns past the step's fields.
            default: return "\n" + params_block(indent + 2);
        }
    }

    // The first field carries no pad because it follows "- " on the same line; later fields are
    // padded to indent so they align with it. Fields rotate by i % 6, except one time in six a
    // random one is drawn, so duplicates occur. Seven times in eight the first field is type.
    std::string step_block(int indent) {
        static const char* fields[] = {"type", "title", "value", "parameter", "params", "other"};
        std::string out;
        std::uint32_t n = 1 + pick(5);
        bool first = true;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::string f = one_in(6) ? fields[pick(6)] : fields[i % 6];
            if (i == 0 && !one_in(8)) f = "type";
            const std::string pad = first ? "" : std::string(indent, ' ');
            first = false;
            if (f == "params")
                out += pad + f + ":" + params_value(indent);
            else {
                std::string v = text_value(indent);
                // An empty value is written as "field:" with no trailing space.
                out += pad + f + ":" + (v.empty() ? "" : " " + v) + "\n";
            }
        }
        return out;
    }

    std::string flow_step() {
        std::string out = anchor_prefix() + "{type: " + word();
        if (one_in(2)) out += ", value: " + word();
        if (one_in(3)) out += ", parameter: " + scalar(-1);
        if (one_in(3)) out += ", params: {k: " + word() + "}";
        // One flow step in eight repeats type, giving a duplicate field.
        if (one_in(8)) out += ", type: again";
        return out + "}";
    }

    // Returns everything after "steps:", including the newline. The cases cover an empty flow
    // sequence, an empty value, a scalar, a mapping instead of a sequence, a flow sequence, an
    // alias, and, six times in twelve, a block sequence.
    std::string steps_value() {
        switch (pick(12)) {
            case 0: return " []\n";
            case 1: return "\n";
            case 2: return " " + scalar(-1) + "\n";
            case 3: return " {type: x}\n";
            case 4: {
                std::string out = " " + anchor_prefix() + "[";
                std::uint32_t n = pick(4);
                for (std::uint32_t i = 0; i < n; ++i) out += (i ? ", " : "") + flow_step();
                return out + "]\n";
            }
            case 5: return " " + alias() + "\n";
            default: {
                std::string out = "\n";
                // Items sit either at column 0 or indented two. step_block gets lead+2 so its
                // later fields line up under the first one written after "- ".
                const bool indented = one_in(3);
                const std::string lead = indented ? "  " : "";
                std::uint32_t n = 1 + pick(4);
                for (std::uint32_t i = 0; i < n; ++i) {
                    if (one_in(10)) {
                        out += lead + "- " + alias() + "\n";
                    } else if (one_in(12)) {
                        out += lead + "- " + word() + "\n";
                    } else if (one_in(6)) {
                        out += lead + "- " + flow_step() + "\n";
                    } else {
                        out += lead + "- " + step_block(static_cast<int>(lead.size()) + 2);
                    }
                    if (one_in(12)) out += lead + "  # between steps\n";
                }
                return out;
            }
        }
    }

    // The nesting depth is 58 to 67, which spans the depths the hand-made cases probe one by one
    // (63, 64, 65). Brace nesting is built as "{a: {a: ... b}}".
    std::string nested_value() {
        int depth = 58 + static_cast<int>(pick(10));
        const char open = one_in(2) ? '[' : '{';
        std::string out(depth, open);
        if (open == '{') {
            out.clear();
            for (int i = 0; i < depth; ++i) out += "{a: ";
            out += "b";
            out += std::string(depth, '}');
            return out;
        }
        return out + std::string(depth, ']');
    }

    // Writes 2 to 8 fields, mostly in rotation order and one time in three at random, so fields
    // can repeat or be missing. If no name has appeared by the last field, nine times in ten that
    // field becomes name. One key in thirty is double-quoted.
    std::string block_shortcut() {
        static const char* fields[] = {"id", "name", "icon", "color", "description", "steps", "extra"};
        std::string out;
        std::uint32_t n = 2 + pick(7);
        bool named = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::string f = fields[one_in(3) ? pick(7) : i % 7];
            if (!named && i == n - 1 && !one_in(10)) f = "name";
            named = named || f == "name";
            if (one_in(30)) f = "\"" + f + "\"";
            if (f == "steps") {
                out += "steps:" + steps_value();
            } else if (f == "extra") {
                // Appending "x" to a key word gives a key outside the record's field list; for
                // example, "name" becomes "namex".
                out += key_word() + "x: " + (one_in(8) ? nested_value() : text_value(-1)) + "\n";
            } else {
                // Top-level values use indent 0, so block scalars appear here with their lines
                // indented two.
                std::string v = text_value(0);
                out += f + ":" + (v.empty() ? "" : " " + v);
                if (one_in(10)) out += "  # trailing";
                out += "\n";
            }
        }
        return out;
    }

    // A flow-form file always starts with name, so it can only fail through its values, a
    // duplicate, or later corruption.
    std::string flow_map_of_shortcut() {
        std::string out = "{name: " + word();
        if (one_in(2)) out += ", id: " + word();
        if (one_in(3)) out += ", description: " + scalar(-1);
        if (one_in(2)) {
            out += ", steps: [";
            std::uint32_t n = pick(3);
            for (std::uint32_t i = 0; i < n; ++i) out += (i ? ", " : "") + flow_step();
            out += "]";
        }
        return out + "}";
    }

    // Inserts '\r' before every '\n', including any inside values; "a\nb\n" becomes "a\r\nb\r\n".
    static std::string with_crlf(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }

    // Makes 1 to 3 edits, each a deletion, an insertion or a replacement at a random position. The
    // noise characters come from a string whose final NUL is excluded by the -1. The loop stops if
    // the text becomes empty, since pick must not be given zero.
    void corrupt(std::string& s) {
        static const char noise[] = ":-[]{}'\"#&*!|>\t\n ,?%@`";
        if (s.empty()) return;
        std::uint32_t edits = 1 + pick(3);
        for (std::uint32_t i = 0; i < edits; ++i) {
            std::size_t at = pick(static_cast<std::uint32_t>(s.size()));
            switch (pick(3)) {
                case 0: s.erase(at, 1); break;
                case 1: s.insert(at, 1, noise[pick(sizeof noise - 1)]); break;
                default: s[at] = noise[pick(sizeof noise - 1)]; break;
            }
            if (s.empty()) return;
        }
    }

    // rng_ is the generator's only source of randomness. anchors_ counts the anchors issued in the
    // current file and bounds alias. corrupted_ describes the most recent file.
    std::mt19937 rng_;
    int anchors_ = 0;
    bool corrupted_ = false;

public:
    bool corrupted() const { return corrupted_; }
};

// Generates 4000 files from a fixed seed. A mismatch is excused only when the file was corrupted,
// the reference rejected it, and both the new reader and the summary reader accepted it.
TEST(TvReaderDifferential, GeneratedFilesReadAsTheDocumentReaderReadThem) {
    Generator gen(20261215);
    int readable = 0, failures = 0, yaml_1_2 = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = gen.file();
        const std::string diff = difference(text);
        // Random edits make now and then what YAML 1.2 reads and libyaml refused
        // (an empty key, a tab as separator): the YAML suite test covers those.
        if (!diff.empty() && gen.corrupted() && !tavrin::testing::reference_read_tv_text(text) &&
            read_tv_text(text) && read_tv_summary(text)) {
            ++yaml_1_2;
            continue;
        }
        ASSERT_TRUE(diff.empty()) << "file " << i << ":\n" << text << "\n" << diff;
        (tavrin::testing::reference_read_tv_text(text).ok() ? readable : failures)++;
    }
    // The generator must exercise both sides, or the comparison proves little.
    EXPECT_GT(readable, 800);
    EXPECT_GT(failures, 800);
    // Excused files are capped at 40 of 4000, so that allowance cannot hide broad disagreement.
    EXPECT_LT(yaml_1_2, 40);
}

TEST(TvReaderDifferential, HandMadeFilesReadAsTheDocumentReaderReadThem) {
    // Each of the 2000 items aliases a step whose four fields alias a 1000-character scalar. Fully
    // expanded, that is 8,000,000 characters, and both readers must handle it the same way.
    std::string bomb = "name: Bomb\nt: &t " + std::string(1000, 'x') +
                       "\ns: &s {type: *t, title: *t, value: *t, parameter: *t}\nsteps:\n";
    for (int i = 0; i < 2000; ++i) bomb += "- *s\n";
    // 3000 params each alias a 500-character scalar, 1,500,000 characters once expanded, which
    // tests expansion inside params.
    std::string params_bomb = "name: P\nv: &v " + std::string(500, 'v') + "\nsteps:\n- type: t\n  params:\n";
    for (int i = 0; i < 3000; ++i) params_bomb += "    k" + std::to_string(i) + ": *v\n";
    // Nests depth copies of open and then depth copies of close under a valid name.
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string s = "name: N\nx: ";
        for (int i = 0; i < depth; ++i) s += open;
        for (int i = 0; i < depth; ++i) s += close;
        return s + "\n";
    };
    // Each text targets one edge: empty input, stream markers and multiple documents, tabs,
    // invalid bytes, complex keys, anchor and alias misuse and self-reference, duplicates, null or
    // misshaped steps and params, scalar styles, tags and directives, and nesting near and far
    // past the depth limits.
    const std::vector<std::string> cases = {
        "",
        "# only a comment\n",
        "name: Notes\n",
        "\xEF\xBB\xBFname: Notes\n",
        "name: Notes\r\nsteps:\r\n- type: text\r\n  value: v\r\n",
        "---\nname: Notes\n...\n",
        "name: a\n---\nname: b\n",
        "name: a\n---\n",
        "name: a\n--- [\n",
        "name: a\n---\nname: *undefined\n",
        "name: a\n---\n---\n]\n",
        "name: \"open\n",
        "name: a\n steps: []\n",
        "name:\tx\n",
        "\tname: x\n",
        "name: \xFF\n",
        std::string("name: a\x01\n"),
        std::string("name: a\0b\n", 10),
        "name: 5\nicon: true\ncolor: 0x10\nid: -1.5e3\n",
        "{name: flow, steps: [{type: a}, {type: b, params: {k: v}}]}\n",
        "[name, x]\n",
        "name\n",
        "? name\n: complex key form\n",
        "? [a, b]\n: ignored\nname: n\n",
        "name: &n one\nid: *n\n",
        "name: &n one\nid: &n two\n",
        "name: a\nx: &s [*s]\n",
        "&r {name: a, type: t, steps: [*r]}\n",
        "&r {name: a, steps: [*r]}\n",
        "name: a\nsteps: &s [{type: t, params: *s}]\n",
        "name: a\nsteps:\n- &p {type: t, params: &m {k: v}}\n- {type: u, params: *m}\n- *p\n",
        "name: *nothing\n",
        "name: a\nname: b\n",
        "name: a\nsteps:\n- type: t\n  params:\n    k: 1\n    k: 2\n",
        "name: a\nsteps:\n- type: t\n  params:\n    [k]: 1\n",
        "name: a\nsteps:\n- type: t\n  params: null\n",
        "name: a\nsteps:\n- type: t\n  params:\n",
        "name: a\nsteps: ~\n",
        "name: a\nsteps:\n",
        "name: a\nsteps: {type: x}\n",
        "name: a\nsteps:\n- text\n",
        "name: a\nsteps:\n- title: t\n",
        "name: a\ndescription: |\n  two\n  lines\n",
        "name: a\ndescription: >\n  folded\n  text\n\n  para\n",
        "name: a\ndescription: 'it''s'\nsteps:\n- type: t\n  parameter: \"\\u00e9\\x41\\U0001F600\"\n",
        "name: !!str 12\nid: !custom x\n",
        "%YAML 1.1\n---\nname: v\n",
        "%TAG !e! tag:example.com,2000:\n---\nname: !e!x v\n",
        "name: a # comment\n# trailing comment\n",
        "name: multi\n  line plain\n",
        bomb,
        params_bomb,
        nested(63, "[", "]"),
        nested(64, "[", "]"),
        nested(65, "{a: ", "}"),
        nested(2000, "[", "]"),
        "name: a\n---\nx: " + std::string(70, '[') + std::string(70, ']') + "\n",
        "name: \"open\nx: " + std::string(70, '['),
        std::string(70, '[') + "\n",
        "name: *a\nx: " + std::string(70, '[') + std::string(70, ']') + "\n",
    };
    // EXPECT_TRUE rather than ASSERT_TRUE, so every disagreeing case is reported. The printed text
    // is cut at 300 characters because the bomb cases are very long.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string diff = difference(cases[i]);
        EXPECT_TRUE(diff.empty()) << "case " << i << ":\n" << cases[i].substr(0, 300) << "\n" << diff;
    }
}

}  // namespace
