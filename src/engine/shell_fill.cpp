#include "engine/shell_fill.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace tavrin {
namespace {

// Param is "${...}", Arith is "$((...))".
enum class ShellQuoting { Unquoted, Single, Double, Backtick, Subshell, Param, Arith };

struct Heredoc {
    std::string delimiter;
    bool quoted = false;           // <<'EOF': the body is never expanded
    bool strip_tabs = false;       // <<-EOF
    bool substitution = false;     // an expanded body that has opened "$(", "${" or "`"
    const char* unsure = nullptr;  // why sh's reading of this delimiter is not certain
};

struct Frame {
    Frame(ShellQuoting q) : quoting(q) {}  // NOLINT(google-explicit-constructor): frames are pushed as {ShellQuoting::...}
    ShellQuoting quoting;
    int parens = 0;          // open "(" inside a "$(" or "$((" frame
    std::vector<int> cases;  // open "case" of a "$(" frame, by `parens` at its start
    // Here-documents opened in this command frame whose bodies start at its next
    // line break: sh reads a substitution's own here-documents inside it.
    std::vector<Heredoc> pending;
};

bool word_start(const std::string& out) {
    if (out.empty()) return true;
    char p = out.back();
    return p == ' ' || p == '\t' || p == '\n' || p == ';' || p == '&' || p == '|' || p == '(' || p == ')';
}

// The value a placeholder at text[pos] stands for, and its length.
const std::string* find_placeholder(std::string_view text, std::size_t pos, const RuntimeState& state,
                                    const std::string& empty, std::size_t& length) {
    std::size_t close = text.find('}', pos + 1);
    if (close == std::string_view::npos) return nullptr;
    std::string key(text.substr(pos + 1, close - pos - 1));
    length = close - pos + 1;
    if (key == "input") return state.output ? &*state.output : &empty;
    if (key.starts_with("step:")) {
        auto it = state.stepOutputs.find(key.substr(5));
        if (it != state.stepOutputs.end()) return &it->second;
    }
    auto it = state.variables.find(key);
    if (it != state.variables.end()) return &it->second;
    return nullptr;
}

bool ends_heredoc(std::string_view line, const Heredoc& doc) {
    if (doc.strip_tabs) {
        while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
    }
    return line == doc.delimiter;
}

// Reads the delimiter word after "<<" or "<<-" at text[pos]; pos ends past it.
// Inside backquotes the word ends at the next backquote, as their text does.
Heredoc read_heredoc_word(std::string_view text, std::size_t& pos, bool backquoted) {
    Heredoc doc;
    if (pos < text.size() && text[pos] == '-') {
        doc.strip_tabs = true;
        ++pos;
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' ||
            c == '(' || c == ')' || (backquoted && c == '`'))
            break;
        if (c == '\'' || c == '"') {
            doc.quoted = true;
            std::size_t close = text.find(c, pos + 1);
            std::size_t line_end = std::min(text.find('\n', pos), text.size());
            if (close == std::string_view::npos || close > line_end) {
                // A quote that the line does not close: the rest is read as it comes.
                doc.unsure = "a here-document delimiter that shells read differently";
                pos = line_end;
                break;
            }
            std::string_view part = text.substr(pos + 1, close - pos - 1);
            if ((c == '"' && part.find('\\') != std::string_view::npos) ||
                (backquoted && part.find('`') != std::string_view::npos))
                doc.unsure = "a here-document delimiter that shells read differently";
            doc.delimiter += part;
            pos = std::min(close + 1, text.size());
            continue;
        }
        if (c == '\\' && pos + 1 < text.size()) {
            if (text[pos + 1] == '\n') doc.unsure = "a here-document delimiter that shells read differently";
            doc.quoted = true;
            doc.delimiter += text[pos + 1];
            pos += 2;
            continue;
        }
        if (c == '$' || c == '`') doc.unsure = "a here-document delimiter that shells read differently";
        doc.delimiter += c;
        ++pos;
    }
    if (doc.delimiter.empty() && !doc.quoted) doc.unsure = "a here-document without a delimiter";
    return doc;
}

}  // namespace

Result<ShellCommand> interpolate_shell(std::string_view text, const RuntimeState& state, std::size_t limit) {
    ShellCommand result;
    std::string refusal;  // why a placeholder cannot be filled; empty while all is well
    std::map<std::string, std::string> names;  // value -> variable name
    std::size_t env_bytes = 0;
    const std::string empty;
    std::vector<Frame> stack{{ShellQuoting::Unquoted}};
    bool comment = false;
    bool in_body = false;  // reading the body of stack.back().pending.front()
    std::string& out = result.text;
    // Set once the command uses syntax whose quoting this filler does not follow
    // with certainty; from there on a placeholder fails the step.
    std::string unsure;

    auto reference = [&](const std::string& value) {
        auto [it, fresh] = names.try_emplace(value, "TAVRIN_ARG_" + std::to_string(names.size() + 1));
        if (fresh) {
            result.env.push_back(it->second + "=" + value);
            env_bytes += result.env.back().size();
        }
        return it->second;
    };
    auto refuse = [&](std::string_view placeholder, std::string_view why) {
        refusal = "cannot fill " + std::string(placeholder) + " safely: " + std::string(why);
    };
    auto too_large = [&](std::size_t more) { return out.size() + env_bytes + more > limit; };
    auto done = [&]() -> Result<ShellCommand> {
        if (!refusal.empty()) return fail(refusal);
        if (too_large(0)) return fail(fill_limit_message(limit));
        return std::move(result);
    };
    auto doubt = [&](const char* why) {
        if (unsure.empty()) unsure = why;
    };
    auto inside = [&](ShellQuoting k) {
        return std::any_of(stack.begin(), stack.end(), [k](const Frame& f) { return f.quoting == k; });
    };
    // Whether a keyword at the end of `out` would start a command.
    auto command_position = [&]() {
        std::size_t k = out.size();
        while (k > 0 && (out[k - 1] == ' ' || out[k - 1] == '\t')) --k;
        if (k == 0) return true;
        char p = out[k - 1];
        if (p == ';' || p == '&' || p == '|' || p == '(' || p == ')' || p == '\n') return true;
        std::size_t w = k;
        while (w > 0 && out[w - 1] != ' ' && out[w - 1] != '\t' && out[w - 1] != '\n' && out[w - 1] != ';') --w;
        static const char* const kLeading[] = {"then", "do", "else", "elif", "if", "while", "until", "!", "{"};
        std::string_view word(out.data() + w, k - w);
        return std::any_of(std::begin(kLeading), std::end(kLeading), [&](const char* r) { return word == r; });
    };

    // One line of a here-document body. An expanded body takes "${NAME}"; a
    // quoted one takes the value itself, unless that would end the body early.
    // Sets the refusal and returns nothing when a placeholder cannot be placed.
    auto body_line = [&](std::string_view line, Heredoc& doc) -> std::optional<std::string> {
        const bool literal = doc.quoted;
        // Inside backquotes sh reads the body only after taking out backslashes,
        // and up to the first backquote.
        const bool backquoted = inside(ShellQuoting::Backtick);
        if (backquoted && line.find_first_of("`\\") != std::string_view::npos)
            doubt("a here-document inside backquotes that holds a backquote or a backslash");
        // An expanded body joins a line that ends in a backslash to the next,
        // which then cannot end it.
        if (!literal) {
            std::size_t slashes = 0;
            while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
            if (slashes % 2 == 1) doubt("a here-document line that ends in a backslash");
        }
        std::string filled;
        std::string_view first;  // the first placeholder filled in literally
        for (std::size_t j = 0; j < line.size();) {
            std::size_t len = 0;
            const std::string* value = line[j] == '{' ? find_placeholder(line, j, state, empty, len) : nullptr;
            if (value == nullptr) {
                // Where a substitution of an expanded body ends, shells differ.
                if (!literal && (line[j] == '`' ||
                                 (line[j] == '$' && j + 1 < line.size() && (line[j + 1] == '(' || line[j + 1] == '{'))))
                    doc.substitution = true;
                filled += line[j++];
                continue;
            }
            std::string_view placeholder = line.substr(j, len);
            if (!literal && doc.substitution)
                return refuse(placeholder, "it stands in a here-document that holds a substitution"), std::nullopt;
            if (!unsure.empty()) return refuse(placeholder, unsure), std::nullopt;
            if (!literal && !filled.empty() && filled.back() == '$')
                return refuse(placeholder, "it follows a \"$\""), std::nullopt;
            // "\${NAME}" would show the reference itself.
            if (!literal && !filled.empty() && filled.back() == '\\')
                return refuse(placeholder, "it follows a backslash"), std::nullopt;
            if (literal) {
                if (backquoted && value->find_first_of("`\\") != std::string::npos)
                    return refuse(placeholder, "its value holds a backquote or a backslash inside backquotes"),
                           std::nullopt;
                if (too_large(filled.size() + value->size())) return refusal = fill_limit_message(limit), std::nullopt;
                if (first.empty()) first = placeholder;
                filled += *value;
            } else {
                filled += "${" + reference(*value) + "}";
            }
            j += len;
        }
        if (!first.empty()) {
            for (std::size_t start = 0;;) {
                std::size_t nl = filled.find('\n', start);
                if (ends_heredoc(std::string_view(filled).substr(start, nl - start), doc))
                    return refuse(first, "a line of its value would end the here-document"), std::nullopt;
                if (nl == std::string::npos) break;
                start = nl + 1;
            }
        }
        return filled;
    };

    for (std::size_t i = 0; i < text.size();) {
        if (!refusal.empty()) return done();
        if (in_body) {
            std::vector<Heredoc>& pending = stack.back().pending;
            Heredoc& doc = pending.front();
            std::size_t nl = text.find('\n', i);
            std::string_view line = text.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
            // Inside "$(", some shells end the body at "EOF)" too; dash does not.
            if (stack.back().quoting == ShellQuoting::Subshell) {
                std::string_view rest = line;
                if (doc.strip_tabs) rest.remove_prefix(std::min(rest.find_first_not_of('\t'), rest.size()));
                if (rest.starts_with(doc.delimiter) && rest.substr(doc.delimiter.size()).starts_with(')'))
                    doubt("a here-document delimiter that shells read differently");
            }
            // "EOF`" ends the backquotes, and with them the body, which ends
            // where their text does: the filling goes on at the backquote.
            if (stack.back().quoting == ShellQuoting::Backtick && pending.size() == 1 &&
                line.find('\\') == std::string_view::npos) {
                std::size_t quote = line.find('`');
                if (quote != std::string_view::npos && ends_heredoc(line.substr(0, quote), doc)) {
                    if (doc.substitution) doubt("a here-document before it holds a substitution");
                    out += line.substr(0, quote);
                    pending.clear();
                    in_body = false;
                    i += quote;
                    continue;
                }
            }
            if (ends_heredoc(line, doc)) {
                // Where a substitution in a body ends, shells differ, and so
                // does what follows the body.
                if (doc.substitution) doubt("a here-document before it holds a substitution");
                out += line;
                pending.erase(pending.begin());
                in_body = !pending.empty();
            } else if (auto filled = body_line(line, doc)) {
                out += *filled;
            } else {
                return done();
            }
            if (nl == std::string_view::npos) break;
            out += '\n';
            i = nl + 1;
            continue;
        }
        char c = text[i];
        Frame& frame = stack.back();
        ShellQuoting top = frame.quoting;
        if (c == '{') {
            std::size_t len = 0;
            if (const std::string* value = find_placeholder(text, i, state, empty, len)) {
                std::string_view placeholder = text.substr(i, len);
                if (!unsure.empty()) return refuse(placeholder, unsure), done();
                // What a substitution inside these yields is read again as a
                // pattern or as arithmetic.
                if (inside(ShellQuoting::Param)) return refuse(placeholder, "it stands inside \"${...}\""), done();
                if (inside(ShellQuoting::Arith)) return refuse(placeholder, "it stands inside \"$((...))\""), done();
                if (top != ShellQuoting::Single && !out.empty() && out.back() == '$')
                    return refuse(placeholder, "it follows a \"$\""), done();
                std::string name = reference(*value);
                // The expansion is never parsed again, whatever the value holds;
                // the quotes only keep it one word.
                if (top == ShellQuoting::Double) {
                    out += "${" + name + "}";
                } else if (top == ShellQuoting::Single) {
                    out += "'\"${" + name + "}\"'";
                } else {
                    out += "\"${" + name + "}\"";
                }
                i += len;
                continue;
            }
        }
        // Inside backquotes sh first cuts the text at the next backquote, whatever
        // quotes or comment it stands in, and takes out backslashes.
        if ((c == '`' || c == '\\') && inside(ShellQuoting::Backtick)) {
            const char n = i + 1 < text.size() ? text[i + 1] : '\0';
            if (c == '`' && (comment || top != ShellQuoting::Backtick))
                doubt("a backquote inside quotes, a comment or a substitution within backquotes");
            if (c == '\\' && n == '`') doubt("backquotes nest inside backquotes");
            if (c == '\\' && (n == '\\' || n == '$' || n == '"')) doubt("backslashes inside backquotes");
        }
        const bool command_frame = top == ShellQuoting::Unquoted || top == ShellQuoting::Backtick || top == ShellQuoting::Subshell;
        if (comment || (c == '\n' && command_frame)) {
            if (c == '\n') {
                comment = false;
                in_body = !frame.pending.empty();
            }
            out += c;
            ++i;
            continue;
        }
        if (top == ShellQuoting::Single) {
            if (c == '\'') stack.pop_back();
            out += c;
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < text.size()) {
            // sh drops an escaped line break before it reads words and operators:
            // "<\<", "$\(" or "ca\se" across lines are "<<", "$(" and "case".
            auto blank = [](char b) { return b == ' ' || b == '\t' || b == '\n'; };
            if (text[i + 1] == '\n' && !out.empty() && !blank(out.back()) && i + 2 < text.size() && !blank(text[i + 2]))
                doubt("a line break escaped inside a word");
            out += text.substr(i, 2);
            i += 2;
            continue;
        }
        if (c == '$' && i + 1 < text.size()) {
            char n = text[i + 1];
            // "$((" is arithmetic, "$(" a command substitution, "${" a parameter
            // expansion, inside double quotes as outside them.
            if (n == '(' && i + 2 < text.size() && text[i + 2] == '(') {
                stack.push_back({ShellQuoting::Arith});
                out += "$((";
                i += 3;
                continue;
            }
            if (n == '(') {
                stack.push_back({ShellQuoting::Subshell});
                out += "$(";
                i += 2;
                continue;
            }
            if (n == '{') {
                std::size_t len = 0;
                if (find_placeholder(text, i + 1, state, empty, len))
                    return refuse(text.substr(i + 1, len), unsure.empty() ? "it follows a \"$\"" : unsure), done();
                stack.push_back({ShellQuoting::Param});
                out += "${";
                i += 2;
                continue;
            }
            if (top != ShellQuoting::Double && (n == '\'' || n == '[')) doubt("\"$'\" and \"$[\" differ between shells");
        }
        if (top == ShellQuoting::Double) {
            if (c == '"') {
                stack.pop_back();
            } else if (c == '`') {
                stack.push_back({ShellQuoting::Backtick});
            }
            out += c;
            ++i;
            continue;
        }
        if (top == ShellQuoting::Param) {
            if (c == '}') {
                stack.pop_back();
            } else if (c == '\'') {
                // Single quotes in a double-quoted "${...}" are read differently by
                // different shells.
                if (stack.size() >= 2 && stack[stack.size() - 2].quoting == ShellQuoting::Double) {
                    doubt("quotes inside a quoted \"${...}\"");
                } else {
                    stack.push_back({ShellQuoting::Single});
                }
            } else if (c == '"') {
                stack.push_back({ShellQuoting::Double});
            } else if (c == '`') {
                stack.push_back({ShellQuoting::Backtick});
            }
            out += c;
            ++i;
            continue;
        }
        if (top == ShellQuoting::Arith) {
            if (c == '(') {
                ++frame.parens;
            } else if (c == ')') {
                if (frame.parens > 0) {
                    --frame.parens;
                } else if (i + 1 < text.size() && text[i + 1] == ')') {
                    stack.pop_back();
                    out += "))";
                    i += 2;
                    continue;
                } else {
                    doubt("a \"$((\" that is not arithmetic");
                    stack.pop_back();
                }
            } else if (c == '\'' || c == '"' || c == '`') {
                doubt("quotes inside \"$((...))\"");
            }
            out += c;
            ++i;
            continue;
        }
        // Unquoted, inside backticks or inside "$(".
        if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
            if (i + 2 < text.size() && text[i + 2] == '<') {
                doubt("\"<<<\" differs between shells");
                out += "<<<";
                i += 3;
                continue;
            }
            std::size_t end = i + 2;
            frame.pending.push_back(read_heredoc_word(text, end, inside(ShellQuoting::Backtick)));
            if (const char* why = frame.pending.back().unsure) doubt(why);
            std::string_view op = text.substr(i, end - i);
            if (inside(ShellQuoting::Backtick) && op.find('\\') != std::string_view::npos)
                doubt("backslashes inside backquotes");
            out += op;
            i = end;
            continue;
        }
        if (c == '(' && i + 1 < text.size() && text[i + 1] == '(') doubt("\"((\" differs between shells");
        auto word_here = [&](std::string_view word) {
            return word_start(out) && text.substr(i, word.size()) == word &&
                   (i + word.size() == text.size() ||
                    std::string_view(" \t\n;&|()").find(text[i + word.size()]) != std::string_view::npos);
        };
        // dash reads the bodies pending on the line of a "for" only after the
        // line break that ends its word list, other shells at that break.
        if (!frame.pending.empty() && word_here("for")) doubt("\"for\" after a here-document on its line");
        // These read text as shell code: an alias's text, or eval's and trap's
        // arguments.
        if (word_here("alias") || word_here("eval") || word_here("trap"))
            doubt("\"alias\", \"eval\" and \"trap\" read text as shell code");
        // In "$(", the ")" of a case pattern does not end the substitution.
        if (top == ShellQuoting::Subshell && word_start(out) && i + 4 <= text.size() &&
            (text.compare(i, 4, "case") == 0 || text.compare(i, 4, "esac") == 0)) {
            char after = i + 4 < text.size() ? text[i + 4] : ' ';
            if (after == ' ' || after == '\t' || after == '\n' || after == ';' || after == '&' || after == '|' ||
                after == ')' || after == '(') {
                bool opens = text[i] == 'c';
                if (!command_position()) {
                    doubt("\"case\" or \"esac\" where it may not start a command");
                } else if (opens) {
                    frame.cases.push_back(frame.parens);
                } else if (!frame.cases.empty()) {
                    frame.cases.pop_back();
                } else {
                    doubt("an \"esac\" without its \"case\"");
                }
                out += text.substr(i, 4);
                i += 4;
                continue;
            }
        }
        if (c == '#' && word_start(out)) {
            comment = true;
        } else if (c == '\'') {
            stack.push_back({ShellQuoting::Single});
        } else if (c == '"') {
            stack.push_back({ShellQuoting::Double});
        } else if (c == '`') {
            if (top == ShellQuoting::Backtick) {
                if (!frame.pending.empty()) doubt("a substitution that ends before the body of its here-document");
                stack.pop_back();
            } else {
                stack.push_back({ShellQuoting::Backtick});
            }
        } else if (c == '(' && top == ShellQuoting::Subshell) {
            ++frame.parens;
        } else if (c == ')' && top == ShellQuoting::Subshell) {
            if (!frame.cases.empty() && frame.parens == frame.cases.back()) {
                // the end of a case pattern
            } else if (frame.parens == 0) {
                if (!frame.pending.empty()) doubt("a substitution that ends before the body of its here-document");
                stack.pop_back();
            } else {
                --frame.parens;
            }
        }
        out += c;
        ++i;
    }
    return done();
}

}  // namespace tavrin
