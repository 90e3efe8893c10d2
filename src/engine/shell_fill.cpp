/*
 * Fills the placeholders of a shell command template so that sh can only ever read each value as
 * data, or refuses the whole template. fill_in collects the placeholders that PlaceholderFill
 * knows in the given scope and has sh::read_syntax read the template with their spans. It then
 * refuses any placeholder whose place, word or later use could make the value reach code,
 * arithmetic, a name or a number. Those later uses include a variable holding the value that is
 * expanded where code is read, or an eval or alias before it. Only after every check passes does
 * it write: each value goes into an environment entry TAVRIN_ARG_n and is referenced as
 * "${TAVRIN_ARG_n}", quoted to fit its place, except in quoted here-documents, where the checked
 * value is written as it is. Rules answers the per-word questions from one read Syntax, and the
 * total of output and environment bytes is held to `limit`.
 */
#include "engine/shell_fill.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "engine/sh_syntax.h"

namespace tavrin {
namespace {

using sh::Quote;
using sh::Role;

// True for one optional sign followed by at least one digit: "+12" and "-3" pass, while "", "-",
// "1.5" and " 1" fail. A value must pass it to stand where a number is read.
bool decimal_integer(std::string_view v) {
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) v.remove_prefix(1);
    return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
}

// ---- the rules ------------------------------------------------------------------

// Which operands of a command a rule is about.
enum class Which {
    All,
    Second,       // getopts' name
    AfterV,       // the operand after "-v"
    Numeric,      // an operand next to -eq, -ne, -lt, -le, -gt or -ge
    Names,        // the name in name=value, and every operand once an option is given
    ShellScript,  // the script after -c
};

// `reads` is both the text of the refusal and a key: body() and operand() compare it with "shell
// code" and "a number", so rewording an entry changes what it allows. `command` is matched exactly
// against the name left once wrappers are skipped.
struct Rule {
    std::string_view command;
    Which which;
    std::string_view reads;  // "shell code", "arithmetic", "a name" or "a number"
};

// The commands whose operands sh, or the command, reads as code, arithmetic or
// a name. An operand a rule names is refused, but for "a number", which takes a
// value that is a decimal integer.
constexpr Rule kRules[] = {
    {"eval", Which::All, "shell code"},
    {"trap", Which::All, "shell code"},
    {"alias", Which::All, "shell code"},
    {".", Which::All, "shell code"},
    {"source", Which::All, "shell code"},
    {"let", Which::All, "arithmetic"},
    {"[[", Which::All, "arithmetic"},
    {"declare", Which::All, "arithmetic or a name"},
    {"typeset", Which::All, "arithmetic or a name"},
    {"integer", Which::All, "arithmetic"},
    {"nameref", Which::All, "a name"},
    {"float", Which::All, "arithmetic"},
    {"local", Which::Names, "arithmetic or a name"},
    {"export", Which::Names, "arithmetic or a name"},
    {"readonly", Which::Names, "arithmetic or a name"},
    {"read", Which::All, "a name"},
    {"unset", Which::All, "a name"},
    {"getopts", Which::Second, "a name"},
    {"printf", Which::AfterV, "a name"},
    {"test", Which::AfterV, "a name"},
    {"[", Which::AfterV, "a name"},
    {"test", Which::Numeric, "a number"},
    {"[", Which::Numeric, "a number"},
    {"shift", Which::All, "a number"},
    {"ulimit", Which::All, "a number"},
    {"sh", Which::ShellScript, "shell code"},
    {"bash", Which::ShellScript, "shell code"},
    {"dash", Which::ShellScript, "shell code"},
    {"ash", Which::ShellScript, "shell code"},
    {"ksh", Which::ShellScript, "shell code"},
    {"mksh", Which::ShellScript, "shell code"},
    {"zsh", Which::ShellScript, "shell code"},
    {"yash", Which::ShellScript, "shell code"},
    {"posh", Which::ShellScript, "shell code"},
    {"rbash", Which::ShellScript, "shell code"},
};

// Variables whose value a shell reads as code: prompts it expands, commands it
// runs, files it sources.
constexpr std::string_view kCodeVariables[] = {
    "PS0",
    "PS1",
    "PS2",
    "PS3",
    "PS4",
    "PROMPT",
    "PROMPT2",
    "PROMPT3",
    "PROMPT4",
    "RPROMPT",
    "RPROMPT2",
    "RPS1",
    "RPS2",
    "ENV",
    "BASH_ENV",
    "PROMPT_COMMAND",
    "YASH_PS1",
    "YASH_PS2",
    "YASH_PS4",
    "PS1R",
    "PS1S",
    "PS2R",
    "PS2S",
    "PS4R",
    "PS4S",
    "YASH_AFTER_CD",
    "COMMAND_NOT_FOUND_HANDLER",
    "FPATH",
};

// Only a word with an "=" whose name is exactly one of kCodeVariables is refused. It is used for
// assignments before a command and for the name=value operands of local, export and readonly.
std::optional<std::string> code_variable(const sh::Word& w) {
    if (!w.equals ||
        std::find(std::begin(kCodeVariables), std::end(kCodeVariables), w.assigns) == std::end(kCodeVariables))
        return std::nullopt;
    return "the shell reads " + w.assigns + " as code";
}

// Commands that run the command their operands name.
constexpr std::string_view kWrappers[] = {"command", "builtin", "exec",    "env",   "nohup",
                                          "nice",    "time",    "timeout", "xargs", "sudo"};

bool is_shell(std::string_view name) {
    return std::any_of(std::begin(kRules), std::end(kRules),
                       [&](const Rule& r) { return r.which == Which::ShellScript && r.command == name; });
}

// A non-literal word or an index past the end gives nullopt, which equals none of these, so such
// neighbours never make an operand numeric.
bool numeric_operator(const std::optional<std::string>& w) {
    return w == "-eq" || w == "-ne" || w == "-lt" || w == "-le" || w == "-gt" || w == "-ge";
}

// Built once per read Syntax and keeps a reference to it, so the Syntax must outlive it.
// functions_ lists every definition of a name, since one name may be defined more than once. The
// constructor fills functions_ before study_functions, because that pass calls word() and
// redefines(), and those look functions up by name while reads_code_ and redefining_ are being
// filled in command order.
class Rules {
public:
    explicit Rules(const sh::Syntax& syntax) : s_(syntax) {
        for (std::size_t f = 0; f < s_.functions.size(); ++f) functions_[s_.functions[f].name].push_back(f);
        study_functions();
    }

    // Why the word `w` cannot take text from outside at `pos` (a placeholder's
    // place, or npos for an expansion of unknown text), if it cannot.
    std::optional<std::string> word(std::size_t w, std::size_t pos, const std::string* value) const {
        // Checked in this order: the pipe, then the word's role, then the command's operand rules.
        const sh::Word& word = s_.words[w];
        const sh::Command& c = s_.commands[word.command];
        // A command whose output feeds one that reads its input as code has every word refused,
        // except a function name. For example, in `echo {x} | sh`, the shell has no operand and
        // reads its input, so the echo operand is refused.
        if (c.piped_to && word.role != Role::FunctionName)
            if (auto why = body(s_.commands[*c.piped_to])) return "what the command writes goes on: " + *why;
        switch (word.role) {
            case Role::ForName:
            case Role::FunctionName: return std::string("it stands where sh reads a name");
            case Role::Assignment:
                // The placeholder stands before "=", so it is in the subscript of name[...]=value.
                // With npos, the position of unknown text, this test never holds.
                if (word.equals && pos < *word.equals) return std::string("it stands in an array subscript");
                if (auto why = code_variable(word)) return why;
                // An assignment before a command whose name is not literal, as in `x={v} $cmd`, is
                // refused, since that command could be anything.
                if (auto why = nameless(c)) return why;
                return std::nullopt;
            case Role::Redirection:
                // bash reads the word of >& and <& as arithmetic when it is no number.
                if (word.duplicates && !(value != nullptr && (*value == "-" || decimal_integer(*value))))
                    return std::string(
                        "\">&\" and \"<&\" read it as a number, and the value is not a decimal "
                        "integer or \"-\"");
                // A `>&{fd}` whose value is "2" or "-" passes, and "1+1" is refused. With no value
                // (an expansion of unknown text) any duplicating word is refused.
                return std::nullopt;
            case Role::ForWord:
            case Role::CaseWord:
            case Role::Pattern:
            // These places take any text as one word of data.
            case Role::ArrayElement: return std::nullopt;
            // A here-document body is refused when its command reads its input as code, as `sh
            // <<E` does.
            case Role::Body: return body(c);
            case Role::Word: break;
        }
        // The command's name and operands go through the command's own rules, by the word's index
        // in Command::words.
        return operand(word.command, word.index, pos, value);
    }

    // Commands after which every later place is refused: they can change what
    // later command words mean.
    bool redefines(const sh::Command& c) const {
        if (!simple(c)) return false;
        std::size_t k = 0;
        auto name = effective_name(c, k);
        if (!name) return !c.words.empty();
        if (*name == "eval" || *name == "alias") return true;
        auto it = functions_.find(*name);
        if (it == functions_.end()) return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](std::size_t f) { return redefining_[f]; });
    }

    // The command's name once wrappers are skipped, and where it stands.
    std::optional<std::string> name_of(const sh::Command& c, std::size_t& k) const {
        k = 0;
        return simple(c) ? effective_name(c, k) : std::nullopt;
    }

    // Names the code-reading places of the function `name` expand.
    const std::set<std::string>* code_refs(const sh::Command& c) const {
        std::size_t k = 0;
        auto name = effective_name(c, k);
        if (!name) return nullptr;
        auto it = functions_.find(*name);
        if (it == functions_.end()) return nullptr;
        return &refs_[it->second.back()];
    }

private:
    const sh::Syntax& s_;
    std::map<std::string, std::vector<std::size_t>, std::less<>> functions_;
    std::vector<bool> reads_code_, redefining_;
    std::vector<std::set<std::string>> refs_;
    // Cache for has_options, from command index to 0, o + 1 or npos. It is mutable because the
    // checks are const.
    mutable std::map<std::size_t, std::size_t> options_;

    // A function reads code when a place of its body that takes no outside text
    // expands anything; one whose body the reader did not follow is taken to.
    void study_functions() {
        reads_code_.assign(s_.functions.size(), false);
        redefining_.assign(s_.functions.size(), false);
        refs_.assign(s_.functions.size(), {});
        for (std::size_t f = 0; f < s_.functions.size(); ++f)
            if (!s_.functions[f].followed) reads_code_[f] = redefining_[f] = true;
        for (const sh::Command& c : s_.commands) {
            if (!c.function) continue;
            std::size_t f = *c.function;
            if (redefines(c)) redefining_[f] = true;
            auto check = [&](std::size_t w) {
                const sh::Word& word = s_.words[w];
                if (word.expands.empty()) return;
                if (this->word(w, std::string::npos, nullptr)) {
                    reads_code_[f] = true;
                    refs_[f].insert(word.expands.begin(), word.expands.end());
                }
            };
            for (std::size_t w : c.words) check(w);
            for (std::size_t w : c.bodies) check(w);
        }
    }

    // The command's name once wrappers are skipped, at c.words[k]; nothing when
    // that name is not a literal word.
    std::optional<std::string> effective_name(const sh::Command& c, std::size_t& k) const {
        while (k < c.words.size()) {
            const sh::Word& w = s_.words[c.words[k]];
            if (w.role != Role::Word || !w.literal) return std::nullopt;
            const std::string& name = *w.literal;
            if (std::find(std::begin(kWrappers), std::end(kWrappers), name) == std::end(kWrappers)) return name;
            // A wrapper with no command after it is the command.
            const std::size_t wrapper = k;
            auto alone = [&]() -> std::optional<std::string> {
                k = wrapper;
                return name;
            };
            ++k;
            bool duration = name == "timeout";
            while (k < c.words.size()) {
                const sh::Word& o = s_.words[c.words[k]];
                if (!o.literal) return std::nullopt;
                // env -S splits its operand into a command and its arguments.
                if (name == "env" && (o.literal->starts_with("-S") || o.literal->starts_with("--split-string")))
                    return std::nullopt;
                bool option = o.literal->starts_with('-') || (name == "env" && o.equals);
                if (!option && duration) {
                    duration = false;
                } else if (!option) {
                    break;
                } else if (name == "nice" && *o.literal == "-n") {
                    ++k;
                }
                ++k;
            }
            // Every word after the wrapper was an option, so the wrapper is the command, and k
            // goes back to it.
            if (k >= c.words.size()) return alone();
        }
        return std::nullopt;
    }

    // Whether a declaration command has options (a word other than `p` that is
    // an option or not literal); kept per command, each is looked at once.
    bool has_options(std::size_t command, std::size_t p, std::size_t k) const {
        auto [it, fresh] = options_.try_emplace(command, 0);
        if (fresh) {
            const sh::Command& c = s_.commands[command];
            for (std::size_t o = k + 1; o < c.words.size(); ++o) {
                const sh::Word& w = s_.words[c.words[o]];
                if (w.equals) continue;
                if (!w.literal) {
                    it->second = it->second == 0 ? o + 1 : std::string::npos;
                } else if (w.literal->starts_with('-') || w.literal->starts_with('+')) {
                    it->second = std::string::npos;
                }
            }
        }
        // 0: none; o + 1: only the word o, which is not literal; npos: more.
        return it->second != 0 && it->second != p + 1;
    }

    // Excludes commands such as for loops and function definitions, whose first word has another
    // role.
    bool simple(const sh::Command& c) const { return !c.words.empty() && s_.words[c.words.front()].role == Role::Word; }

    std::optional<std::string> nameless(const sh::Command& c) const {
        std::size_t k = 0;
        if (!simple(c) || effective_name(c, k)) return std::nullopt;
        return std::string("the command's name is not a literal word");
    }

    // Whether the command reads its standard input, and so its here-document bodies, as code.
    // eval, trap, alias, "." and source do. A shell does unless some later word is not literal,
    // does not start with "-" or holds a "c": `bash -x` reads code, while `bash script` and `bash
    // -c ...` do not.
    std::optional<std::string> body(const sh::Command& c) const {
        std::size_t k = 0;
        auto name = effective_name(c, k);
        if (!name) return nameless(c);
        bool code = std::any_of(std::begin(kRules), std::end(kRules), [&](const Rule& r) {
            return r.command == *name && r.reads == "shell code" && r.which == Which::All;
        });
        if (is_shell(*name)) {
            // A shell reads its input as code unless it has a script or -c.
            code = true;
            for (std::size_t j = k + 1; j < c.words.size(); ++j) {
                const auto& o = s_.words[c.words[j]].literal;
                if (!o || !o->starts_with('-') || o->find('c') != std::string::npos) code = false;
            }
        }
        if (code) return "\"" + *name + "\" reads it as shell code";
        return std::nullopt;
    }

    std::optional<std::string> operand(std::size_t command, std::size_t p, std::size_t pos,
                                       const std::string* value) const {
        const sh::Command& c = s_.commands[command];
        std::size_t k = 0;
        auto name = effective_name(c, k);
        // When effective_name stopped at a word that is not literal, k points at that word, so
        // operands after it reach the refusal below. For example, in `$cmd {x}`, k is 0 and p is
        // 1.
        if (p <= k) return std::nullopt;  // the name itself, or a wrapper's option
        if (!name) return std::string("the command's name is not a literal word");
        auto literal = [&](std::size_t j) -> const std::optional<std::string>& {
            // Indices past the last word get this empty optional, which matches no literal.
            static const std::optional<std::string> none;
            return j < c.words.size() ? s_.words[c.words[j]].literal : none;
        };
        auto refuse = [&](std::string_view reads) { return "\"" + *name + "\" reads it as " + std::string(reads); };
        if (auto it = functions_.find(*name); it != functions_.end()) {
            // A function whose body hands unknown text to code gets every operand refused,
            // whatever the operand holds.
            if (std::any_of(it->second.begin(), it->second.end(), [&](std::size_t f) { return reads_code_[f]; }))
                return "the function \"" + *name + "\" hands its operands to code";
        }
        // For `getopts ab {v}`, k is 0 and p is 2, so j is 1, the second operand, which getopts
        // reads as a name.
        std::size_t j = p - k - 1;  // the operand's index
        // A name can match more than one rule, as test and "[" do, and any rule that refuses
        // decides.
        for (const Rule& r : kRules) {
            if (r.command != *name) continue;
            switch (r.which) {
                case Which::All:
                    if (r.reads == "a number") {
                        if (value != nullptr && decimal_integer(*value)) break;
                        return refuse(r.reads) + ", and the value is not a decimal integer";
                    }
                    return refuse(r.reads);
                case Which::Second:
                    if (j == 1) return refuse(r.reads);
                    break;
                case Which::AfterV:
                    if (literal(p - 1) == "-v") return refuse(r.reads);
                    break;
                case Which::Numeric:
                    // For `[ {x} -eq 3 ]`, the word after the placeholder is "-eq", so the value
                    // must be a decimal integer. Only operands after the first look left, so the
                    // command's name is never read as an operator.
                    if ((p > k + 1 && numeric_operator(literal(p - 1))) || numeric_operator(literal(p + 1))) {
                        if (value != nullptr && decimal_integer(*value)) break;
                        return refuse(r.reads) + ", and the value is not a decimal integer";
                    }
                    break;
                case Which::Names: {
                    if (has_options(command, p, k))
                        return "\"" + *name + "\" with options may read it as " + std::string(r.reads);
                    const sh::Word& w = s_.words[c.words[p]];
                    // The placeholder is a whole operand, or stands before its "=", so it would be
                    // read as a variable's name.
                    if (!w.equals || pos < *w.equals) return refuse("a name");
                    if (auto why = code_variable(w)) return why;
                    break;
                }
                case Which::ShellScript: {
                    // Options first; with -c among them, the first operand after
                    // them is the script, and the later ones are $0, $1, ...
                    bool script = false;
                    std::size_t o = k + 1;
                    while (o < p) {
                        const auto& l = literal(o);
                        if (!l) return "\"" + *name + "\" may take an option from a word that is not literal";
                        if (*l == "--") {
                            ++o;
                            break;
                        }
                        if (!l->starts_with('-') && !l->starts_with('+')) break;
                        if (l->starts_with('-') && l->find('c') != std::string::npos) script = true;
                        o += (*l == "-o" || *l == "+o") ? 2u : 1u;
                    }
                    // The placeholder is not the first operand after the options: with -c that is
                    // $0, $1 and so on, and without it that is an argument of the script. For
                    // example, in `sh -c 'echo $1' _ {x}`, o stops at 2 while p is 4.
                    if (o != p) break;
                    if (script) return "\"" + *name + " -c\" reads it as shell code";
                    // Without -c, the first operand is a script file, so `sh -e {x}` is refused.
                    // After -s it is a positional parameter, checked below.
                    if (literal(p - 1) != "-s") return "\"" + *name + "\" runs the file it names as shell code";
                    // The value may be an option such as -c for what follows.
                    for (std::size_t q = p + 1; q < c.words.size(); ++q) {
                        const sh::Word& later = s_.words[c.words[q]];
                        if (!later.placeholders.empty() || !later.expands.empty())
                            return "\"" + *name + "\" may take it as an option such as -c";
                    }
                    break;
                }
            }
        }
        return std::nullopt;
    }
};

// How a placeholder is written at its place: the innermost quoting decides.
enum class Form { Word, InDouble, InSingle, Literal, Omit };

// Word is written as "${NAME}", InDouble as ${NAME} inside quotes already open, InSingle by
// closing the single quote around a double-quoted expansion, Literal as the value itself, and Omit
// by leaving the placeholder text unchanged. Parameter and arithmetic levels are passed over, but
// place_refusal refuses those places anyway.
Form form_of(const sh::Placeholder& p) {
    if (p.comment) return Form::Omit;
    for (auto q = p.quoting.rbegin(); q != p.quoting.rend(); ++q) {
        switch (*q) {
            case Quote::Single: return Form::InSingle;
            case Quote::Double:
            // An expanded here-document body expands ${...} without splitting it, just as double
            // quotes do.
            case Quote::HereDocument: return Form::InDouble;
            case Quote::QuotedHereDocument: return Form::Literal;
            case Quote::Backquote:
            case Quote::Substitution:
            // These start a new unquoted context, so any quoting outside them no longer applies.
            case Quote::Subshell: return Form::Word;
            case Quote::Parameter:
            case Quote::Arithmetic:
            case Quote::ArithmeticCommand: break;
        }
    }
    return Form::Word;
}

// Why sh cannot read the value at this place as one word of data, from the
// place alone.
std::optional<std::string> place_refusal(const sh::Placeholder& p) {
    // The reader's doubt comes first, so it refuses even a placeholder in a comment.
    if (p.doubt) return std::string(p.doubt);
    if (p.comment) return std::nullopt;
    if (p.delimiter) return std::string("it stands in a here-document's delimiter");
    if (p.after_dollar) return std::string("it follows a \"$\"");
    if (p.after_backslash) return std::string("it follows a backslash");
    // A Parameter or arithmetic level refuses at any depth, not only the innermost.
    for (Quote q : p.quoting) {
        if (q == Quote::Parameter) return std::string("it stands inside \"${...}\"");
        if (q == Quote::Arithmetic) return std::string("it stands inside \"$((...))\"");
        if (q == Quote::ArithmeticCommand) return std::string("it stands inside \"((...))\"");
    }
    return std::nullopt;
}

struct Found {
    PlaceholderAt at;
    PlaceholderFill::Entry entry;
};

// Only placeholders that fill finds in `scope` become spans, and the rest stay as text. They are
// found in forward order, so the spans come sorted and apart, as read_syntax needs, and
// placeholder k of the Syntax is found[k].
Result<ShellCommand> fill_in(std::string_view text, PlaceholderFill& fill, PlaceholderFill::Scope scope,
                             std::size_t limit) {
    std::vector<Found> found;
    std::vector<sh::Span> spans;
    for (auto p = next_placeholder(text, 0); p; p = next_placeholder(text, p->pos + p->length)) {
        if (auto e = fill.find(p->key, scope)) {
            found.push_back({*p, *e});
            spans.push_back({p->pos, p->length});
        }
    }
    ShellCommand result;
    if (found.empty()) {
        // A template with nothing to fill is still held to the limit.
        if (text.size() > limit) return fail(fill_limit_message(limit));
        result.text = std::string(text);
        return result;
    }
    const sh::Syntax syntax = sh::read_syntax(text, spans);
    const Rules rules(syntax);
    const std::size_t n = found.size();
    // The writing step keys environment names by these addresses, so placeholders whose values
    // share an address share one variable.
    std::vector<const std::string*> values(n);
    for (std::size_t k = 0; k < n; ++k) values[k] = &fill.value(found[k].entry);

    std::vector<std::optional<std::string>> refusal(n);
    // Only the first reason found for a placeholder is kept and reported.
    auto refuse = [&](std::size_t k, std::string why) {
        if (!refusal[k]) refusal[k] = std::move(why);
    };
    for (std::size_t k = 0; k < n; ++k) {
        const sh::Placeholder& p = syntax.placeholders[k];
        if (auto why = place_refusal(p)) {
            refuse(k, *why);
            continue;
        }
        if (!p.read) {
            refuse(k, "the filler could not read its place");
            continue;
        }
        if (p.comment) continue;
        // Words are checked innermost first, and the first refusal ends the loop.
        for (std::size_t w : p.words) {
            if (auto why = rules.word(w, p.pos, values[k])) {
                refuse(k, *why);
                break;
            }
        }
    }

    // Later uses that the same text shows: a variable that holds a value and a
    // place that reads code expanding it, and what eval or alias may redefine.
    std::map<std::string, std::vector<std::size_t>> holds;  // variable -> placeholders in its value
    // The end of the first top-level command that redefines. Commands in function bodies are
    // passed over here, because their effect is counted at each call through Rules::redefines.
    std::optional<std::size_t> redefined_at;
    // The placeholders a word may carry into a variable: its own, at or after `from`, plus those
    // of every held variable it expands. A "*" stands for text the reader did not follow and takes
    // all of them. The result is sorted and without duplicates.
    auto taint_of = [&](const sh::Word& w, std::size_t from) {
        std::vector<std::size_t> t;
        for (std::size_t k : w.placeholders)
            if (syntax.placeholders[k].pos >= from) t.push_back(k);
        for (const std::string& name : w.expands) {
            if (name == "*") {
                for (const auto& [_, ks] : holds) t.insert(t.end(), ks.begin(), ks.end());
            } else if (auto it = holds.find(name); it != holds.end()) {
                t.insert(t.end(), it->second.begin(), it->second.end());
            }
        }
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        return t;
    };
    auto sink = [&](const std::string& name, const std::string& why) {
        auto refuse_all = [&](const std::vector<std::size_t>& ks, const std::string& var) {
            for (std::size_t k : ks) refuse(k, "\"" + var + "\" holds it, and " + why);
        };
        // Unfollowed text read as code refuses every placeholder any variable holds.
        if (name == "*") {
            for (const auto& [var, ks] : holds) refuse_all(ks, var);
        } else if (auto it = holds.find(name); it != holds.end()) {
            refuse_all(it->second, name);
        }
    };
    for (const sh::Command& c : syntax.commands) {
        // `end` grows to the furthest end of the command's checked words, which bounds what
        // redefined_at refuses.
        std::size_t end = c.begin;
        auto check = [&](std::size_t w) {
            const sh::Word& word = syntax.words[w];
            end = std::max(end, word.end);
            if (word.expands.empty()) return;
            // npos and no value ask whether this word refuses unknown text. If it does, every
            // variable it expands must hold no placeholder.
            if (auto why = rules.word(w, std::string::npos, nullptr))
                for (const std::string& name : word.expands) sink(name, *why);
        };
        for (std::size_t w : c.words) check(w);
        for (std::size_t w : c.assignments) check(w);
        for (std::size_t w : c.bodies) check(w);
        if (const std::set<std::string>* refs = rules.code_refs(c))
            for (const std::string& name : *refs) sink(name, "a function it calls reads it as shell code");
        // What the command assigns.
        auto assign = [&](const sh::Word& w) {
            // The name runs up to "[" or "+", so name[i]=v and name+=v assign to name. A value
            // with no placeholders clears what the name held.
            if (!w.equals) return;
            std::size_t b = w.begin;
            std::size_t e = b;
            while (e < *w.equals && text[e] != '[' && text[e] != '+') ++e;
            std::string name(text.substr(b, e - b));
            std::vector<std::size_t> t = taint_of(w, *w.equals);
            if (t.empty()) {
                holds.erase(name);
            } else {
                holds[name] = std::move(t);
            }
        };
        std::string array;  // the name=( ... ) whose elements follow
        // The elements of name=( ... ) follow its Assignment word, and each adds its placeholders
        // to that array's name.
        for (std::size_t w : c.assignments) {
            const sh::Word& word = syntax.words[w];
            if (word.role == Role::Assignment) {
                assign(word);
                array = word.assigns;
            } else if (!array.empty()) {
                auto t = taint_of(word, 0);
                if (!t.empty()) holds[array].insert(holds[array].end(), t.begin(), t.end());
            }
        }
        // Operands that are name=value, as in `export x={v}`, assign as well.
        for (std::size_t j = 1; j < c.words.size(); ++j) {
            const sh::Word& word = syntax.words[c.words[j]];
            if (word.role == Role::Word) assign(word);
        }
        std::size_t k = 0;
        // For example, `set -- {a} b` makes "1", "@" and "*" hold a and clears "2". Options are
        // skipped up to and including "--".
        if (rules.name_of(c, k) == "set") {
            // set -- a b: the positional parameters hold the operands.
            std::size_t j = k + 1;
            while (j < c.words.size() && syntax.words[c.words[j]].literal &&
                   syntax.words[c.words[j]].literal->starts_with('-')) {
                bool dashes = *syntax.words[c.words[j]].literal == "--";
                ++j;
                if (dashes) break;
            }
            if (j < c.words.size()) {
                holds.erase("@");
                holds.erase("*");
            }
            for (std::size_t position = 1; j < c.words.size(); ++j, ++position) {
                std::vector<std::size_t> t = taint_of(syntax.words[c.words[j]], 0);
                if (t.empty()) {
                    holds.erase(std::to_string(position));
                    continue;
                }
                holds["@"].insert(holds["@"].end(), t.begin(), t.end());
                holds["*"].insert(holds["*"].end(), t.begin(), t.end());
                holds[std::to_string(position)] = std::move(t);
            }
        }
        // For example, `for i in {a} b` makes i hold a's placeholder. It needs a literal loop
        // name.
        if (!c.words.empty() && syntax.words[c.words.front()].role == Role::ForName) {
            std::vector<std::size_t> t;
            for (std::size_t w : c.words) {
                auto more = taint_of(syntax.words[w], 0);
                if (syntax.words[w].role == Role::ForWord) t.insert(t.end(), more.begin(), more.end());
            }
            const auto& name = syntax.words[c.words.front()].literal;
            if (name) holds[*name] = t;
        }
        if (!redefined_at && !c.function && rules.redefines(c)) redefined_at = end;
    }
    if (redefined_at) {
        for (std::size_t k = 0; k < n; ++k)
            if (syntax.placeholders[k].pos >= *redefined_at)
                refuse(k,
                       "an \"eval\" or \"alias\" before it, or a command whose name is not a literal word, can "
                       "change what later commands mean");
    }

    // The value itself, where the place takes it as it is: a quoted
    // here-document's lines.
    std::size_t checked_to = 0;
    // Only placeholders still accepted and written as they are inside a quoted here-document get
    // these value checks.
    for (std::size_t k = 0; k < n; ++k) {
        const sh::Placeholder& p = syntax.placeholders[k];
        if (refusal[k] || form_of(p) != Form::Literal || !p.here) continue;
        const sh::HereDoc& doc = syntax.heredocs[*p.here];
        const std::string& v = *values[k];
        if (doc.in_backquotes && v.find_first_of("`\\") != std::string::npos) {
            refuse(k, "its value holds a backquote or a backslash inside backquotes");
            continue;
        }
        // posh reads the text of "$( )" before its here-documents, body and all.
        if (doc.in_substitution &&
            (v.find_first_of("()'\"\\") != std::string::npos || (p.pos > 0 && text[p.pos - 1] == '\\'))) {
            refuse(k,
                   "inside \"$( )\" posh reads the quotes, parentheses and backslashes of a quoted "
                   "here-document's text");
            continue;
        }
        // The line it stands on, with every value on it in place; each byte
        // marked by whether a value brought it. Checked once per line.
        if (p.pos < checked_to) continue;
        std::size_t ls = text.rfind('\n', p.pos);
        ls = ls == std::string_view::npos ? 0 : ls + 1;
        std::size_t le = std::min(text.find('\n', p.pos), text.size());
        checked_to = le;
        std::string line;
        std::vector<bool> from_value;
        std::size_t at = ls;
        // Every placeholder before the line's end is put in with its value, and from_value marks
        // which bytes came from a value.
        for (std::size_t j = k; j < n && syntax.placeholders[j].pos < le; ++j) {
            const sh::Placeholder& q = syntax.placeholders[j];
            line.append(text, at, q.pos - at);
            from_value.resize(line.size(), false);
            line += *values[j];
            from_value.resize(line.size(), true);
            at = q.pos + q.length;
        }
        line.append(text, at, le - at);
        from_value.resize(line.size(), false);
        std::optional<std::string> why;
        // A value may bring newlines, so the built line is split again. For example, with
        // delimiter E, the value "a\nE" makes a line "E" that would end the body.
        for (std::size_t start = 0; start <= line.size() && !why;) {
            std::size_t nl = std::min(line.find('\n', start), line.size());
            std::string_view l = std::string_view(line).substr(start, nl - start);
            if (doc.strip_tabs)
                for (std::size_t j = start; j < nl && line[j] == '\t'; ++j)
                    if (from_value[j]) why = "a line of its value starts with a tab, which \"<<-\" strips";
            if (doc.strip_tabs) l.remove_prefix(std::min(l.find_first_not_of('\t'), l.size()));
            if (l == doc.delimiter || (l.starts_with(doc.delimiter) && l.find(')') != std::string_view::npos))
                why = "a line of its value would end the here-document";
            // The backslash matters only when another line follows, within the built text or after
            // it in the template.
            const bool line_ends = nl < line.size() || le < text.size();
            if (doc.in_parens && line_ends && nl > start && line[nl - 1] == '\\' && from_value[nl - 1])
                why = "a line of its value ends in a backslash, which some shells drop here";
            start = nl + 1;
        }
        if (why) refuse(k, *why);
    }

    // The reason given is the first refused placeholder's, in template order, and nothing is
    // written.
    for (std::size_t k = 0; k < n; ++k)
        if (refusal[k])
            return fail("cannot fill " + std::string(text.substr(found[k].at.pos, found[k].at.length)) +
                        " safely: " + *refusal[k]);

    // Write it.
    std::map<const std::string*, std::string> names;
    std::size_t env_bytes = 0;
    std::size_t from = 0;
    std::string& out = result.text;
    for (std::size_t k = 0; k < n; ++k) {
        const sh::Placeholder& p = syntax.placeholders[k];
        out.append(text, from, p.pos - from);
        from = p.pos + p.length;
        Form f = form_of(p);
        if (f == Form::Omit) {
            out.append(text, p.pos, p.length);
            continue;
        }
        if (f == Form::Literal) {
            if (out.size() + values[k]->size() + env_bytes > limit) return fail(fill_limit_message(limit));
            out += *values[k];
            continue;
        }
        // Names are numbered from 1 in order of first use, so a repeated value address reuses its
        // entry.
        auto [it, fresh] = names.try_emplace(values[k], "TAVRIN_ARG_" + std::to_string(names.size() + 1));
        if (fresh) {
            std::string entry = it->second + "=" + *values[k];
            // The + 1 counts the entry's terminating NUL byte, while env_bytes counts entries
            // without it.
            if (entry.size() + 1 > kMaxExecString)
                return fail("cannot fill " + std::string(text.substr(p.pos, p.length)) +
                            ": its value is larger than 128 KiB, the most one environment entry may hold");
            env_bytes += entry.size();
            result.env.push_back(std::move(entry));
        }
        const std::string& name = it->second;
        if (f == Form::InDouble) {
            out += "${" + name + "}";
        } else if (f == Form::InSingle) {
            // For example, 'a{v}b' becomes 'a'"${TAVRIN_ARG_1}"'b'.
            out += "'\"${" + name + "}\"'";
        } else {
            out += "\"${" + name + "}\"";
        }
        // Output and environment bytes are held to `limit` together, after every placeholder and
        // again at the end.
        if (out.size() + env_bytes > limit) return fail(fill_limit_message(limit));
    }
    out.append(text, from, std::string_view::npos);
    if (out.size() + env_bytes > limit) return fail(fill_limit_message(limit));
    return result;
}

}  // namespace

// Fills the template in the default scope. A FillTooLarge thrown while filling becomes a failed
// result.
Result<ShellCommand> interpolate_shell(std::string_view text, const RuntimeState& state, std::size_t limit) {
    try {
        PlaceholderFill fill(state, limit);
        return fill_in(text, fill, {}, limit);
    } catch (const FillTooLarge& e) {
        return fail(e.what());
    }
}

Result<ShellCommand> fill_shell_command(std::string_view text, const RuntimeState& state, std::size_t limit) {
    try {
        PlaceholderFill fill(state, limit);
        // When the whole template is one placeholder that fill knows, the text fill.raw gives for
        // that entry becomes the template. Its placeholders are then looked up in the scope
        // PlaceholderFill::inside gives for it.
        if (auto whole = whole_placeholder(text)) {
            if (auto e = fill.find(whole->key, {}))
                return fill_in(fill.raw(*e), fill, PlaceholderFill::inside(*e), limit);
        }
        return fill_in(text, fill, {}, limit);
    } catch (const FillTooLarge& e) {
        return fail(e.what());
    }
}

}  // namespace tavrin
