/*
 * Reads a shell script text without running it, to find where each placeholder span falls: which
 * commands and words hold it, under what quoting, and in which function, here-document or comment.
 * One Reader walks the text once by recursive descent, with i_ as the cursor and limit_ narrowed
 * inside backquotes or a here-document line. The stacks quoting_ and open_ are copied into each
 * placeholder by record(). Here-documents queue per level in pending_ until a line break. The
 * first construct that shells read differently, or that the reader cannot follow, stops the walk,
 * and run() marks the affected placeholders with that reason.
 */
#include "engine/sh_syntax.h"

#include <algorithm>

namespace tavrin::sh {
namespace {

// The limit on nesting of groups, case statements, ${ }, $( ), $(( )) and backquotes, as counted
// by enter(); deeper text stops the reading.
constexpr std::size_t kMaxDepth = 100;
// Stands for "no command" in pipe_from and last_simple_.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool blank(char c) { return c == ' ' || c == '\t'; }
// The characters that end an unquoted word or begin an operator.
bool meta(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' ||
           c == '>';
}
bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// Where a construct ends, for the list inside it.
enum class End { Text, Paren, Brace, CaseItem };

// Serves one read_syntax call: run() moves syntax_ out, so it is called once.
class Reader {
public:
    // Creates one Placeholder per span, in span order, so that placeholder k belongs to span k.
    // The first pending_ level is for the top-level text.
    Reader(std::string_view text, std::span<const Span> spans) : t_(text), spans_(spans), limit_(text.size()) {
        syntax_.placeholders.resize(spans.size());
        for (std::size_t k = 0; k < spans.size(); ++k) {
            syntax_.placeholders[k].span = k;
            syntax_.placeholders[k].pos = spans[k].pos;
            syntax_.placeholders[k].length = spans[k].length;
        }
        seen_.assign(spans.size(), false);
        pending_.emplace_back();
    }

    Syntax run() {
        parse_list(End::Text);
        if (!stopped() && i_ < t_.size()) doubt("a \")\" that closes nothing");
        for (std::size_t k = 0; k < spans_.size(); ++k) {
            Placeholder& p = syntax_.placeholders[k];
            // Example: with spans at 5 and 40 and a stop at 20, the first span keeps what was read
            // and the second gets the reason. A span that was passed over without being read gets
            // the reason wherever it lies.
            if (stop_ != nullptr && (!seen_[k] || p.pos >= stop_at_)) p.doubt = stop_;
        }
        return std::move(syntax_);
    }

private:
    std::string_view t_;
    std::span<const Span> spans_;
    std::size_t i_ = 0;
    std::size_t limit_;
    Syntax syntax_;
    std::vector<bool> seen_;
    std::vector<Quote> quoting_;
    std::vector<std::size_t> open_;                  // words being read, outermost first
    std::vector<std::vector<std::size_t>> pending_;  // here-documents waiting for a line break, per level
    // The index in syntax_.functions of the function body being read; new_command copies it into
    // each command.
    std::optional<std::size_t> function_;
    std::size_t depth_ = 0;
    // The first stop reason and the cursor where it occurred; later doubts are ignored.
    const char* stop_ = nullptr;
    std::size_t stop_at_ = 0;
    std::vector<std::size_t> body_word_;  // per here-document, its body's word
    std::size_t last_simple_ = kNone;     // the simple command read last

    bool stopped() const { return stop_ != nullptr; }
    // Every loop tests more(), so the first doubt unwinds all levels without reading further.
    bool more() const { return !stopped() && i_ < limit_; }
    // Returns '\0' past limit_, so one-character lookahead never reads beyond a narrowed limit.
    char at(std::size_t k) const { return k < limit_ ? t_[k] : '\0'; }

    void doubt(const char* why) {
        if (stop_ == nullptr) {
            stop_ = why;
            stop_at_ = i_;
        }
    }

    // The span that begins at `pos`, if any.
    const Span* span_at(std::size_t pos) const {
        // Spans must be sorted by pos for this binary search. A span that reaches past limit_,
        // such as one crossing a closing backquote or a here-document line's end, is not taken as
        // a placeholder.
        if (t_[pos] != '{') return nullptr;
        auto it =
            std::lower_bound(spans_.begin(), spans_.end(), pos, [](const Span& s, std::size_t p) { return s.pos < p; });
        if (it == spans_.end() || it->pos != pos || pos + it->length > limit_) return nullptr;
        return &*it;
    }

    Placeholder& record(const Span& s) {
        // s must point into spans_; its offset there is the placeholder's index.
        std::size_t k = static_cast<std::size_t>(&s - spans_.data());
        seen_[k] = true;
        Placeholder& p = syntax_.placeholders[k];
        p.read = true;
        p.quoting = quoting_;
        // The placeholder lists its open words innermost first, while each open word, outer ones
        // included, lists the placeholder.
        p.words.assign(open_.rbegin(), open_.rend());
        for (std::size_t w : open_) syntax_.words[w].placeholders.push_back(k);
        // A word that holds a placeholder has no literal value.
        not_literal();
        // Callers rely on this jump: it moves the cursor past the span wherever the span lies.
        i_ = s.pos + s.length;
        return p;
    }

    // A backslash right before a placeholder escapes its first character.
    bool escaped_placeholder() {
        if (i_ + 1 >= limit_) return false;
        const Span* s = span_at(i_ + 1);
        if (s == nullptr) return false;
        // The backslash is passed over, and the placeholder is read with after_backslash set.
        ++i_;
        record(*s).after_backslash = true;
        return true;
    }

    void not_literal() {
        // Only the innermost word is reset: each enclosing word was made non-literal when the
        // substitution or expansion holding this one began.
        if (!open_.empty()) syntax_.words[open_.back()].literal.reset();
    }
    void expands(std::string name) {
        // A name goes to every open word, so a word holding "$(echo $HOME)" also lists HOME.
        for (std::size_t w : open_) syntax_.words[w].expands.push_back(name);
        not_literal();
    }

    bool enter() {
        if (++depth_ > kMaxDepth) {
            doubt("nesting deeper than the filler follows");
            return false;
        }
        return true;
    }
    void leave() { --depth_; }

    void add_word(std::size_t cmd, std::size_t w) {
        // index is the word's position in the command's words, so the command name has index 0.
        syntax_.words[w].index = syntax_.commands[cmd].words.size();
        syntax_.commands[cmd].words.push_back(w);
    }

    // begin is the cursor at creation: the command's first character, which for "for" and "case"
    // is the keyword.
    std::size_t new_command() {
        syntax_.commands.push_back({});
        syntax_.commands.back().begin = i_;
        syntax_.commands.back().function = function_;
        return syntax_.commands.size() - 1;
    }

    // ---- lists and commands ------------------------------------------------

    void skip_blanks() {
        while (more()) {
            char c = t_[i_];
            if (blank(c)) {
                ++i_;
            } else if (c == '\\' && at(i_ + 1) == '\n') {
                // A backslash-newline is a line continuation and vanishes between words.
                i_ += 2;
            } else if (c == '#') {
                // A "#" at a word's start runs to the end of the line.
                comment();
            } else {
                break;
            }
        }
    }

    void comment() {
        // posh finds the end of "$( )" before it reads comments, counting the
        // quotes and parentheses in them.
        if (std::find(quoting_.begin(), quoting_.end(), Quote::Substitution) != quoting_.end()) {
            // Only the rest of the line up to the limit is checked; for example, "# (a)" inside $(
            // ) stops the reading.
            std::size_t end = std::min(t_.find('\n', i_), limit_);
            if (t_.substr(i_, end - i_).find_first_of("'\"`()\\") != std::string_view::npos)
                return doubt("a comment inside \"$( )\" that holds quotes or parentheses");
        }
        while (more() && t_[i_] != '\n') {
            if (const Span* s = span_at(i_)) {
                // Placeholders in a comment are still recorded, flagged as comment, so they count
                // as seen.
                record(*s).comment = true;
            } else {
                ++i_;
            }
        }
    }

    void newline() {
        ++i_;
        // A body queued at an outer level would have to begin inside the substitution's own text,
        // so any such body stops the reading.
        for (std::size_t k = 0; k + 1 < pending_.size(); ++k)
            if (!pending_[k].empty()) return doubt("a line break inside a substitution while a here-document waits");
        // Taken out before reading, and then the bodies are read in the order their operators
        // appeared on the line.
        std::vector<std::size_t> docs = std::move(pending_.back());
        pending_.back().clear();
        for (std::size_t d : docs) {
            if (stopped()) return;
            body(d);
        }
    }

    // The reserved word at i_, if the text there is one unquoted word.
    std::string_view peek_word() const {
        // Example: at "done;" this returns "done"; at `fi"x"` it returns empty because a quote
        // follows inside the word; at "(" it returns an empty view.
        std::size_t j = i_;
        while (j < limit_ && !meta(t_[j]) && t_[j] != '\'' && t_[j] != '"' && t_[j] != '\\' && t_[j] != '$' &&
               t_[j] != '`' && !(t_[j] == '{' && span_at(j)))
            ++j;
        // Stopping on a character that is not meta means a quote, escape, expansion or placeholder
        // inside the word, so the text is no reserved word.
        if (j < limit_ && !meta(t_[j])) return {};
        return t_.substr(i_, j - i_);
    }

    void parse_list(End end) {
        // The command that a single "|" pipes from, waiting for the next command to be recorded.
        std::size_t pipe_from = kNone;
        while (more()) {
            skip_blanks();
            if (!more()) break;
            char c = t_[i_];
            if (c == '\n') {
                newline();
            } else if (c == ';') {
                // ";;", ";&" and ";;&" end a case item and are left for parse_case to consume; a
                // lone ";" only separates commands.
                if (end == End::CaseItem && (at(i_ + 1) == ';' || at(i_ + 1) == '&')) return;
                ++i_;
            } else if (c == '&' || c == '|') {
                // A "|" or "|&" links the last simple command to the next one; "||" does not.
                // "||", "&&" and "|&" take two characters and "&" takes one.
                if (c == '|' && at(i_ + 1) != '|') pipe_from = last_simple_;
                i_ += (at(i_ + 1) == c || (c == '|' && at(i_ + 1) == '&')) ? 2u : 1u;
            } else if (c == ')') {
                // The closing ")" is left for group() or substitution() to consume.
                if (end == End::Paren) return;
                return doubt("a \")\" that closes nothing");
            } else {
                std::size_t next = syntax_.commands.size();
                bool ends = parse_command(end);
                // piped_to gets the first command recorded after the pipe, which for a group is
                // the first command inside it; if none was recorded, nothing is linked.
                if (pipe_from != kNone && next < syntax_.commands.size()) syntax_.commands[pipe_from].piped_to = next;
                pipe_from = kNone;
                if (ends) return;
            }
        }
        // The text ran out inside a group, subshell, substitution or case item.
        if (end == End::Paren || end == End::Brace || end == End::CaseItem) doubt("a construct that is not closed");
    }

    // One command at a command's start; true at the reserved word that ends `end`.
    bool parse_command(End end) {
        std::string_view w = peek_word();
        // "}" ends a brace group only when this list is inside one; elsewhere it reads as an
        // ordinary word.
        if (w == "}" && end == End::Brace) {
            ++i_;
            return true;
        }
        // "esac" is left in place for parse_case.
        if (w == "esac" && end == End::CaseItem) return true;
        static constexpr std::string_view kKeywords[] = {"if",   "then",  "elif",  "else", "fi",  "do",
                                                         "done", "while", "until", "!",    "time"};
        // These words are passed over and what follows them is read as ordinary commands, so the
        // structure of if, while and until is not recorded.
        if (std::find(std::begin(kKeywords), std::end(kKeywords), w) != std::end(kKeywords)) {
            i_ += w.size();
            return false;
        }
        if (w == "for") return parse_for(), false;
        if (w == "function") return function_keyword(), false;
        if (w == "case") return parse_case(), false;
        if (w == "{") {
            ++i_;
            group(End::Brace);
            return false;
        }
        // "((" goes to arithmetic_command; a lone "(" opens a subshell.
        if (t_[i_] == '(') {
            if (at(i_ + 1) == '(') return arithmetic_command(), false;
            ++i_;
            group(End::Paren);
            return false;
        }
        parse_simple();
        return false;
    }

    void group(End end) {
        if (!enter()) return;
        // Placeholders inside a subshell carry Subshell in their quoting; a brace group adds
        // nothing.
        if (end == End::Paren) quoting_.push_back(Quote::Subshell);
        parse_list(end);
        if (end == End::Paren) {
            quoting_.pop_back();
            // Consumes the ")" that parse_list stopped at.
            if (more() && t_[i_] == ')') ++i_;
        }
        leave();
    }

    void parse_for() {
        // The line breaks read below, between the name and "in", go through newline(), which would
        // read a queued body in the middle of the for header.
        if (!pending_.back().empty()) return doubt("\"for\" after a here-document on its line");
        std::size_t cmd = new_command();
        i_ += 3;
        skip_blanks();
        if (at(i_) == '(') return doubt("\"for ((\" differs between shells");
        add_word(cmd, word(cmd, Role::ForName));
        while (more() && (blank(t_[i_]) || t_[i_] == '\n')) {
            if (t_[i_] == '\n') {
                newline();
            } else {
                ++i_;
            }
        }
        // Without "in", only the name is recorded.
        if (peek_word() != "in") return;
        i_ += 2;
        for (;;) {
            skip_blanks();
            // The word list ends at a line break or ";"; "do" and the body are read afterwards as
            // ordinary commands.
            if (!more() || t_[i_] == '\n' || t_[i_] == ';') return;
            if (meta(t_[i_])) return doubt("a \"for\" list the filler cannot read");
            add_word(cmd, word(cmd, Role::ForWord));
        }
    }

    void skip_lines() {
        for (;;) {
            skip_blanks();
            if (!more() || t_[i_] != '\n') return;
            newline();
        }
    }

    void parse_case() {
        if (!enter()) return;
        std::size_t cmd = new_command();
        i_ += 4;
        skip_blanks();
        // The subject word and the patterns carry this command's id but are not added to its
        // words.
        word(cmd, Role::CaseWord);
        skip_lines();
        if (peek_word() != "in") return leave(), doubt("a \"case\" the filler cannot read");
        i_ += 2;
        for (;;) {
            skip_lines();
            if (!more()) break;
            if (peek_word() == "esac") {
                i_ += 4;
                return leave();
            }
            // An optional "(" may come before the first pattern, as in "(a|b) cmd ;;".
            if (t_[i_] == '(') ++i_;
            for (;;) {
                skip_blanks();
                if (!more() || meta(t_[i_])) {
                    leave();
                    return doubt("a case pattern the filler cannot read");
                }
                word(cmd, Role::Pattern);
                skip_blanks();
                if (at(i_) == '|') {
                    ++i_;
                } else if (at(i_) == ')') {
                    ++i_;
                    break;
                } else {
                    leave();
                    return doubt("a case pattern the filler cannot read");
                }
            }
            parse_list(End::CaseItem);
            if (stopped()) break;
            // Consumes ";;" or ";&" (two characters) or ";;&" (three). When the list ended at
            // "esac", nothing is consumed here and the loop finds "esac" next.
            if (t_[i_] == ';') i_ += (at(i_ + 2) == '&' && at(i_ + 1) == ';') ? 3u : 2u;
        }
        // Leaving the loop means the text ended, or a stop occurred, before "esac".
        leave();
        doubt("a \"case\" that is not closed");
    }

    // ((...)): arithmetic in bash, ksh and zsh, two subshells in dash. Both read
    // the same text only while it holds nothing that opens more.
    void arithmetic_command() {
        // Scans ahead without moving i_. Its placeholders are recorded only if the whole text up
        // to "))" is plain arithmetic.
        std::size_t j = i_ + 2;
        int parens = 0;
        std::vector<const Span*> inside;
        for (;; ++j) {
            if (j >= limit_) return doubt("\"((\" differs between shells");
            char c = t_[j];
            if (const Span* s = span_at(j)) {
                inside.push_back(s);
                // A placeholder is skipped whole, so its characters are not checked.
                j += s->length - 1;
            } else if (c == '(') {
                ++parens;
            } else if (c == ')') {
                if (parens > 0) {
                    --parens;
                } else if (at(j + 1) == ')') {
                    break;
                } else {
                    return doubt("\"((\" differs between shells");
                }
            } else {
                bool simple = name_char(c) || blank(c) ||
                              std::string_view("+-*/%=!~^,?:&|<>[]").find(c) != std::string_view::npos;
                // "<<" would begin a here-document in dash's reading as two subshells.
                if (c == '<' && at(j + 1) == '<') simple = false;
                // "$name" is allowed; any other "$", and any quote, backquote, backslash or line
                // break, stops the reading.
                if (c == '$' && name_start(at(j + 1))) simple = true;
                if (!simple) return doubt("\"((\" differs between shells");
            }
        }
        quoting_.push_back(Quote::ArithmeticCommand);
        // Recorded only now that both readings agree. record() moves i_, which is set after the
        // loop.
        for (const Span* s : inside) record(*s);
        quoting_.pop_back();
        i_ = j + 2;
    }

    void parse_simple() {
        std::size_t cmd = new_command();
        // named: a command name has been read; words before it may be assignments.
        bool named = false;
        bool test = false;  // inside [[ ... ]]
        while (more()) {
            skip_blanks();
            if (!more()) break;
            char c = t_[i_];
            if (c == '\n' || c == ';' || c == '&' || c == '|' || c == ')') {
                // Inside "[[", operators such as "&&", "||", ")", "<" and ">" are test syntax in
                // bash but command syntax in dash, so they stop the reading.
                if (test && c != '\n') return doubt("\"[[\" with operators that shells read differently");
                break;
            }
            if (c == '(') {
                Command& command = syntax_.commands[cmd];
                // "name ()" defines a function, with only blanks allowed between the parentheses:
                // exactly one word so far and no assignments.
                if (named && command.words.size() == 1 && command.assignments.empty()) {
                    std::size_t j = i_ + 1;
                    while (j < limit_ && blank(t_[j])) ++j;
                    if (at(j) == ')') {
                        i_ = j + 1;
                        return function(cmd);
                    }
                }
                // An array assignment: the last assignment word ends right here and its last
                // character is "=", as in "a=(1 2)" or "a+=(x)".
                if (!command.assignments.empty() && !named) {
                    const Word& last = syntax_.words[command.assignments.back()];
                    if (last.end == i_ && t_[i_ - 1] == '=') {
                        array(cmd);
                        continue;
                    }
                }
                return doubt("a \"(\" the filler cannot place");
            }
            if (c == '<' || c == '>') {
                if (test) return doubt("\"[[\" with operators that shells read differently");
                redirection(cmd);
                continue;
            }
            // Before the command name a word is read as a possible assignment; after it, as an
            // argument.
            std::size_t w = word(cmd, named ? Role::Word : Role::Assignment);
            if (stopped()) return;
            Word& word_read = syntax_.words[w];
            // Digits right before "<" or ">" number a descriptor.
            if (word_read.literal && (at(i_) == '<' || at(i_) == '>') && !word_read.literal->empty() &&
                word_read.literal->find_first_not_of("0123456789") == std::string::npos) {
                // Example: in "2>f", "2" is the descriptor of the redirection that follows and
                // goes into neither the words nor the assignments; in "2 >f", "2" stays an
                // argument because a blank comes between.
                continue;
            }
            // Only words before the command name can be assignments: "a=1 cmd b=2" has one
            // assignment and the argument "b=2".
            if (!named && word_read.equals) {
                syntax_.commands[cmd].assignments.push_back(w);
                continue;
            }
            word_read.role = Role::Word;
            add_word(cmd, w);
            // A "[[" as the command name starts test mode, which lasts until a later literal "]]".
            if (!named && word_read.literal == "[[") test = true;
            if (test && word_read.literal == "]]" && named) test = false;
            named = true;
        }
        // A "[[" still open at a line break or at the end stops the reading too.
        if (test) doubt("\"[[\" with operators that shells read differently");
        // Set only after a command completes, so that a "|" found next links from this command.
        last_simple_ = cmd;
    }

    void function(std::size_t cmd) {
        // The name word becomes FunctionName and the command's words are emptied, so the
        // definition keeps no arguments. A name that is not literal is stored as an empty string.
        Command& command = syntax_.commands[cmd];
        Word& name = syntax_.words[command.words.front()];
        name.role = Role::FunctionName;
        syntax_.functions.push_back({name.literal.value_or(""), true});
        std::size_t f = syntax_.functions.size() - 1;
        command.words.clear();
        // The body may begin on a later line; comments and here-document bodies on the way are
        // read.
        skip_lines();
        std::optional<std::size_t> outer = function_;
        // Commands created inside the body get f; the outer value is restored afterwards for
        // nested definitions.
        function_ = f;
        std::string_view w = peek_word();
        if (w == "{") {
            ++i_;
            group(End::Brace);
        } else if (at(i_) == '(' && at(i_ + 1) != '(') {
            ++i_;
            group(End::Paren);
        } else {
            // A body that is neither "{...}" nor "(...)" is left for the caller to read as the
            // next command, and followed is set false.
            syntax_.functions[f].followed = false;
        }
        function_ = outer;
    }

    // function name [()] body, as bash, ksh and zsh read it (dash runs a command
    // "function", which fails).
    void function_keyword() {
        std::size_t cmd = new_command();
        // Passes the eight characters of "function"; a name must follow.
        i_ += 8;
        skip_blanks();
        if (!more() || meta(t_[i_])) return doubt("a \"function\" the filler cannot read");
        add_word(cmd, word(cmd, Role::FunctionName));
        skip_blanks();
        if (at(i_) == '(') {
            std::size_t j = i_ + 1;
            while (j < limit_ && blank(t_[j])) ++j;
            if (at(j) != ')') return doubt("a \"function\" the filler cannot read");
            // "()" after the name is optional in this form.
            i_ = j + 1;
        }
        function(cmd);
    }

    void array(std::size_t cmd) {
        // Elements may span lines; each is added to the command's assignments with the
        // ArrayElement role.
        ++i_;
        for (;;) {
            skip_lines();
            if (!more()) return doubt("an array that is not closed");
            if (t_[i_] == ')') {
                ++i_;
                return;
            }
            // Nested parentheses, ";", "|" or a redirection inside the list stop the reading.
            if (meta(t_[i_])) return doubt("an array the filler cannot read");
            syntax_.commands[cmd].assignments.push_back(word(cmd, Role::ArrayElement));
        }
    }

    void redirection(std::size_t cmd) {
        char c = t_[i_];
        if (c == '<' && at(i_ + 1) == '<') {
            if (at(i_ + 2) == '<') return doubt("\"<<<\" differs between shells");
            i_ += 2;
            // "<<-" strips leading tabs from the body lines and from the end line.
            bool strip = at(i_) == '-';
            if (strip) ++i_;
            return heredoc(cmd, strip);
        }
        ++i_;
        // "&" right after the operator, as in "2>&1" or "<&3", duplicates a descriptor; the target
        // word is flagged with duplicates.
        const bool duplicates = at(i_) == '&';
        // These are the two-character operators ">>", ">&", "<&", "<>" and ">|".
        if (at(i_) == '>' || at(i_) == '&' || (c == '<' && at(i_) == '>') || (c == '>' && at(i_) == '|')) ++i_;
        // A continuation between the operator and its target stops the reading.
        if (at(i_) == '\\' && at(i_ + 1) == '\n') return doubt("a line break escaped inside a word");
        skip_blanks();
        if (!more() || meta(t_[i_])) return doubt("a redirection without its word");
        syntax_.words[word(cmd, Role::Redirection)].duplicates = duplicates;
    }

    void heredoc(std::size_t cmd, bool strip) {
        while (more() && blank(t_[i_])) ++i_;
        HereDoc doc;
        doc.strip_tabs = strip;
        // The context of the operator is kept with the document and used when its body is read.
        doc.in_backquotes = std::find(quoting_.begin(), quoting_.end(), Quote::Backquote) != quoting_.end();
        doc.in_parens = std::any_of(quoting_.begin(), quoting_.end(),
                                    [](Quote q) { return q == Quote::Substitution || q == Quote::Subshell; });
        doc.in_substitution = std::find(quoting_.begin(), quoting_.end(), Quote::Substitution) != quoting_.end();
        const char* unsure = "a here-document delimiter that shells read differently";
        while (more() && !meta(t_[i_])) {
            char c = t_[i_];
            if (const Span* s = span_at(i_)) {
                record(*s).delimiter = true;
                return doubt("a here-document whose delimiter is a placeholder");
            }
            // Any quoting makes the document quoted, so its body is not expanded. Example: <<'EOF'
            // and <<E"N"D give the delimiters EOF and END, both quoted.
            if (c == '\'' || c == '"') {
                doc.quoted = true;
                std::size_t close = t_.find(c, i_ + 1);
                if (close == std::string_view::npos || close >= limit_) return doubt(unsure);
                std::string_view part = t_.substr(i_ + 1, close - i_ - 1);
                // A quoted part holding a line break or "{" is refused; inside double quotes, so
                // are a backslash, "$" and a backquote.
                if (part.find('\n') != std::string_view::npos || part.find('{') != std::string_view::npos ||
                    (c == '"' && part.find_first_of("\\$`") != std::string_view::npos))
                    return doubt(unsure);
                doc.delimiter += part;
                i_ = close + 1;
            } else if (c == '\\') {
                if (at(i_ + 1) == '\n' || i_ + 1 >= limit_) return doubt(unsure);
                doc.quoted = true;
                doc.delimiter += t_[i_ + 1];
                i_ += 2;
            } else if (c == '$' || c == '`') {
                return doubt(unsure);
            } else {
                doc.delimiter += c;
                ++i_;
            }
        }
        // <<'' is accepted as a quoted empty delimiter, which an empty line ends; an unquoted
        // empty delimiter is not.
        if (doc.delimiter.empty() && !doc.quoted) return doubt("a here-document without a delimiter");
        syntax_.heredocs.push_back(std::move(doc));
        Word body;
        body.command = cmd;
        body.role = Role::Body;
        syntax_.words.push_back(std::move(body));
        // body_word_ runs parallel to heredocs, so index d gives both the document and its body
        // word.
        syntax_.commands[cmd].bodies.push_back(syntax_.words.size() - 1);
        body_word_.push_back(syntax_.words.size() - 1);
        // Queued on the innermost level; the body is read after that level's next line break.
        pending_.back().push_back(syntax_.heredocs.size() - 1);
    }

    // The body of here-document `d`, from i_ to its end line.
    void body(std::size_t d) {
        // A copy, not a reference: reading a line may append to syntax_.heredocs through a
        // here-document in a nested substitution, which can move the vector's elements.
        const HereDoc doc = syntax_.heredocs[d];
        const std::size_t w = body_word_[d];
        syntax_.words[w].begin = i_;
        open_.push_back(w);
        quoting_.push_back(doc.quoted ? Quote::QuotedHereDocument : Quote::HereDocument);
        while (more()) {
            std::size_t j = i_;
            // Finds the line end, passing over placeholders whole so that each span is treated as
            // one unit.
            while (j < limit_ && t_[j] != '\n') {
                if (const Span* s = span_at(j)) {
                    if (t_.substr(j, s->length).find('\n') != std::string_view::npos)
                        return doubt("a placeholder whose name spans lines");
                    j += s->length;
                } else {
                    ++j;
                }
            }
            std::string_view line = t_.substr(i_, j - i_);
            // With "<<-", leading tabs are also ignored when comparing the line with the
            // delimiter.
            if (doc.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
            // Only an exact match ends the body; for example, "EOF " with a trailing blank does
            // not.
            if (line == doc.delimiter) {
                i_ = j < limit_ ? j + 1 : j;
                break;
            }
            // Inside "$( )" or a subshell, a line such as "EOF)" ends the body in some shells and
            // not in others.
            if (doc.in_parens && line.starts_with(doc.delimiter) && line.find(')') != std::string_view::npos)
                return doubt("a here-document delimiter that shells read differently");
            // A quoted body expands nothing: only its placeholders are recorded, with here set.
            if (doc.quoted) {
                while (i_ < j) {
                    if (const Span* s = span_at(i_)) {
                        record(*s).here = d;
                    } else {
                        ++i_;
                    }
                }
            } else {
                expanded_line(d, j);
                if (stopped()) return;
            }
            // The text ran out before the end line. Inside parentheses and outside backquotes this
            // stops the reading; otherwise the body runs to the end of the text.
            if (j >= limit_) {
                if (doc.in_parens && !doc.in_backquotes) return doubt("a here-document without its end line");
                break;
            }
            i_ = j + 1;
        }
        quoting_.pop_back();
        open_.pop_back();
        syntax_.words[w].end = i_;
    }

    void expanded_line(std::size_t d, std::size_t end) {
        // Narrows the limit to the line end so that an expansion on this line cannot read into the
        // next; every exit below restores it.
        std::size_t outer = limit_;
        limit_ = end;
        bool escaped = false;
        while (more()) {
            char c = t_[i_];
            if (const Span* s = span_at(i_)) {
                // A "$" right before the span only happens here after an escaped "\$", because an
                // unescaped "$" sends "${...}" through dollar(); after_dollar is still set.
                bool after_dollar = i_ > 0 && t_[i_ - 1] == '$';
                Placeholder& p = record(*s);
                p.here = d;
                p.after_dollar = after_dollar;
                p.after_backslash = escaped;
                escaped = false;
                continue;
            }
            escaped = false;
            if (c == '\\') {
                // A trailing backslash would join the next line, which this line-by-line reading
                // does not follow.
                if (i_ + 1 >= end) {
                    limit_ = outer;
                    return doubt("a here-document line that ends in a backslash");
                }
                char n = t_[i_ + 1];
                // In a here-document, a backslash quotes only "$", a backquote and "\"; any other
                // backslash stays, and one right before a placeholder sets its after_backslash.
                if (n == '$' || n == '`' || n == '\\') {
                    i_ += 2;
                } else {
                    escaped = true;
                    ++i_;
                }
            } else if (c == '$') {
                dollar(false);
            } else if (c == '`') {
                backquote();
            } else {
                ++i_;
            }
        }
        limit_ = outer;
        // A stop at or past the narrowed end means an expansion reached the line's end, as when
        // "$(" closes on a later line; the reason is replaced by one that says so.
        if (stopped() && stop_at_ >= end) stop_ = "a substitution in a here-document that spans lines";
    }

    // ---- words -------------------------------------------------------------

    std::size_t word(std::size_t cmd, Role role) {
        Word w;
        w.command = cmd;
        w.role = role;
        w.begin = i_;
        // The literal starts known and empty; it is dropped as soon as a placeholder or expansion
        // enters the word.
        w.literal = std::string();
        syntax_.words.push_back(std::move(w));
        std::size_t id = syntax_.words.size() - 1;
        open_.push_back(id);
        // lit appends only while the word is still literal.
        auto lit = [&](std::string_view s) {
            if (auto& l = syntax_.words[id].literal) *l += s;
        };
        while (more()) {
            char c = t_[i_];
            if (const Span* s = span_at(i_)) {
                record(*s);
                continue;
            }
            if (meta(c)) break;
            if (c == '\\' && escaped_placeholder()) continue;
            if (c == '\\') {
                // A backslash-newline followed by more word text would join two lines into one
                // word, and stops the reading. Followed by a metacharacter or by the end, it
                // simply ends the word.
                if (at(i_ + 1) == '\n') {
                    if (i_ + 2 < limit_ && !meta(t_[i_ + 2])) {
                        doubt("a line break escaped inside a word");
                        break;
                    }
                    i_ += 2;
                    break;
                }
                // A backslash as the last character stays in the literal.
                if (i_ + 1 >= limit_) {
                    lit("\\");
                    ++i_;
                } else {
                    lit(t_.substr(i_ + 1, 1));
                    i_ += 2;
                }
            } else if (c == '\'') {
                single(lit);
            } else if (c == '"') {
                double_quoted(lit);
            } else if (c == '$') {
                dollar(false);
            } else if (c == '`') {
                backquote();
            } else {
                lit(t_.substr(i_, 1));
                ++i_;
            }
        }
        open_.pop_back();
        Word& done = syntax_.words[id];
        done.end = i_;
        // equals is computed for every word; parse_simple uses it only before the command name.
        done.equals = assignment_equals(done.begin, done.end);
        if (done.equals) {
            // assigns is the name before any "[", "+" or "=": "PATH+=x" gives PATH, and "a[1]=v"
            // gives a.
            std::size_t e = done.begin;
            while (e < *done.equals && name_char(t_[e])) ++e;
            done.assigns = std::string(t_.substr(done.begin, e - done.begin));
        }
        return id;
    }

    // Where "=" stands in name=value or name[...]=value (also "+="), if so.
    std::optional<std::size_t> assignment_equals(std::size_t begin, std::size_t end) const {
        // Examples: "a=1" gives 1 and "x+=2" gives 2; "a[{i}]=1" skips the placeholder in the
        // subscript; "1a=2" and "a[=b" give none.
        std::size_t j = begin;
        if (j >= end || !name_start(t_[j])) return std::nullopt;
        while (j < end && name_char(t_[j])) ++j;
        if (j < end && t_[j] == '[') {
            while (j < end && t_[j] != ']') {
                const Span* s = span_at(j);
                // A span is skipped whole, so a "]" inside it does not close the subscript.
                j += s ? s->length : 1;
            }
            if (j >= end) return std::nullopt;
            ++j;
        }
        if (j < end && t_[j] == '+') ++j;
        if (j < end && t_[j] == '=') return j;
        return std::nullopt;
    }

    template <class Lit>
    void single(Lit& lit) {
        // Inside single quotes nothing is special except placeholders, which are recorded with
        // Single in their quoting.
        std::size_t open = i_++;
        quoting_.push_back(Quote::Single);
        while (more() && t_[i_] != '\'') {
            if (const Span* s = span_at(i_)) {
                record(*s);
            } else {
                lit(t_.substr(i_, 1));
                ++i_;
            }
        }
        quoting_.pop_back();
        if (!more()) {
            // The cursor goes back to the opening quote before doubt(), so stop_at_ lies before
            // every placeholder inside the quote and run() marks them all.
            i_ = open;
            return doubt("a quote that is not closed");
        }
        ++i_;
    }

    template <class Lit>
    void double_quoted(Lit& lit) {
        std::size_t open = i_++;
        quoting_.push_back(Quote::Double);
        while (more() && t_[i_] != '"') {
            char c = t_[i_];
            if (const Span* s = span_at(i_)) {
                record(*s);
            } else if (c == '\\' && escaped_placeholder()) {
            } else if (c == '\\') {
                char n = at(i_ + 1);
                // A backslash quotes only "$", a backquote, '"', "\" and a line break; before any
                // other character it stays in the literal.
                if (n == '$' || n == '`' || n == '"' || n == '\\') {
                    lit(t_.substr(i_ + 1, 1));
                    i_ += 2;
                } else if (n == '\n') {
                    i_ += 2;
                } else {
                    lit("\\");
                    ++i_;
                }
            } else if (c == '$') {
                dollar(true);
            } else if (c == '`') {
                backquote();
            } else {
                lit(t_.substr(i_, 1));
                ++i_;
            }
        }
        quoting_.pop_back();
        if (!more()) {
            // A stop that happened inside, such as one from a nested expansion, keeps its own
            // position and reason.
            if (!stopped()) {
                i_ = open;
                doubt("a quote that is not closed");
            }
            return;
        }
        ++i_;
    }

    void dollar(bool in_double) {
        char n = at(i_ + 1);
        // A "{" after "$" that begins a span is a placeholder right after "$", not a parameter
        // expansion.
        if (i_ + 1 < limit_ && n == '{' && span_at(i_ + 1)) {
            ++i_;
            record(*span_at(i_)).after_dollar = true;
            return;
        }
        if (n == '{') return parameter();
        if (n == '(') return at(i_ + 2) == '(' ? arithmetic() : substitution();
        // "$[" outside double quotes stops the reading; inside them it falls through to a literal
        // "$".
        if (n == '[' && !in_double) return doubt("\"$[\" differs between shells");
        if (n == '\'' && !in_double) {
            // dash reads "$" and a single-quoted text, bash and others an escaped
            // text: the same end while it holds no backslash.
            std::size_t close = t_.find('\'', i_ + 2);
            // Accepted only with a closing quote within the limit and no backslash between. The
            // text is then read as single-quoted, and the word loses its literal.
            if (close == std::string_view::npos || close >= limit_ ||
                t_.substr(i_ + 2, close - i_ - 2).find('\\') != std::string_view::npos)
                return doubt("\"$'\" differs between shells");
            not_literal();
            ++i_;
            auto ignore = [](std::string_view) {};
            return single(ignore);
        }
        // "$"..."" is read as a double-quoted text, and the word loses its literal.
        if (n == '"' && !in_double) {
            not_literal();
            ++i_;
            auto ignore = [](std::string_view) {};
            return double_quoted(ignore);
        }
        // "$name" takes the longest run of name characters: "$HOME/x" expands HOME.
        if (name_start(n)) {
            std::size_t j = i_ + 1;
            while (j < limit_ && name_char(t_[j])) ++j;
            expands(std::string(t_.substr(i_ + 1, j - i_ - 1)));
            i_ = j;
            return;
        }
        // These are the single-character parameters: digits, "@", "*", "#", "?", "-", "$" and "!".
        // So "$10" expands only "1".
        if ((n >= '0' && n <= '9') || (n != '\0' && std::string_view("@*#?-$!").find(n) != std::string_view::npos)) {
            expands(std::string(1, n));
            i_ += 2;
            return;
        }
        // Any other "$", such as one before a blank or at the end, is a literal dollar sign.
        if (!open_.empty() && syntax_.words[open_.back()].literal) *syntax_.words[open_.back()].literal += '$';
        ++i_;
    }

    void parameter() {
        if (!enter()) return;
        // Whether some enclosing level is double-quoted, which changes how single quotes inside
        // are read below.
        const bool quoted = std::find(quoting_.begin(), quoting_.end(), Quote::Double) != quoting_.end();
        i_ += 2;
        std::size_t j = i_;
        // For "${#name}" and "${!name}", the prefix is skipped and name is what expands.
        if (at(j) == '#' || at(j) == '!') ++j;
        std::size_t name = j;
        while (j < limit_ && name_char(t_[j])) ++j;
        // Without a name, one special character is the parameter, as in "${?}".
        if (j == name && j < limit_ && std::string_view("@*#?-$!").find(t_[j]) != std::string_view::npos) ++j;
        if (j > name) expands(std::string(t_.substr(name, j - name)));
        not_literal();
        i_ = j;
        quoting_.push_back(Quote::Parameter);
        auto ignore = [](std::string_view) {};
        while (more() && t_[i_] != '}') {
            char c = t_[i_];
            if (const Span* s = span_at(i_)) {
                record(*s);
            } else if (c == '\\' && escaped_placeholder()) {
            } else if (c == '\\') {
                // An escaped character is skipped together with its backslash.
                i_ += 2;
            } else if (c == '\'') {
                if (quoted) {
                    // Shells differ on whether these are quotes; both readings
                    // end alike while the text between holds nothing special.
                    std::size_t close = t_.find('\'', i_ + 1);
                    if (close == std::string_view::npos || close >= limit_ ||
                        t_.substr(i_ + 1, close - i_ - 1).find_first_of("}\"\\$`'{") != std::string_view::npos) {
                        // Leaving early, the quoting push and enter() are undone before the stop.
                        quoting_.pop_back();
                        leave();
                        return doubt("quotes inside a quoted \"${...}\"");
                    }
                    i_ = close + 1;
                } else {
                    single(ignore);
                }
            } else if (c == '"') {
                double_quoted(ignore);
            } else if (c == '$') {
                dollar(false);
            } else if (c == '`') {
                backquote();
            } else {
                ++i_;
            }
        }
        quoting_.pop_back();
        leave();
        if (!more()) return doubt("a \"${\" that is not closed");
        ++i_;
    }

    void arithmetic() {
        if (!enter()) return;
        i_ += 3;
        quoting_.push_back(Quote::Arithmetic);
        int parens = 0;
        while (more()) {
            char c = t_[i_];
            if (const Span* s = span_at(i_)) {
                record(*s);
            } else if (c == '(') {
                ++parens;
                ++i_;
            } else if (c == ')') {
                // Inner parentheses are counted, so only a "))" at depth 0 ends the expansion.
                if (parens > 0) {
                    --parens;
                    ++i_;
                } else if (at(i_ + 1) == ')') {
                    i_ += 2;
                    break;
                } else {
                    // A ")" at depth 0 outside "))", as in "$((cd a) && b)", means the text is not
                    // arithmetic.
                    return doubt("a \"$((\" that is not arithmetic");
                }
            } else if (c == '\'' || c == '"') {
                return doubt("quotes inside \"$((...))\"");
            } else if (c == '$') {
                dollar(false);
            } else if (c == '`') {
                backquote();
            } else if (c == '\\' && escaped_placeholder()) {
            } else if (c == '\\') {
                i_ += 2;
            } else {
                ++i_;
            }
        }
        quoting_.pop_back();
        leave();
        not_literal();
        // After a break on "))", i_ may sit at the limit with ")" just before it; that case is not
        // reported as unclosed.
        if (!stopped() && i_ >= limit_ && t_[i_ - 1] != ')') doubt("a \"$((\" that is not closed");
    }

    void substitution() {
        if (!enter()) return;
        not_literal();
        i_ += 2;
        quoting_.push_back(Quote::Substitution);
        // A new pending level, so that here-documents inside the substitution wait for its own
        // line breaks.
        pending_.emplace_back();
        parse_list(End::Paren);
        // Example: "$(cat <<E)" with the body on the following lines stops the reading here.
        if (!stopped() && !pending_.back().empty())
            doubt("a substitution that ends before the body of its here-document");
        pending_.pop_back();
        quoting_.pop_back();
        leave();
        if (more() && t_[i_] == ')') ++i_;
    }

    // Inside backquotes sh first takes the text up to the next backquote that no
    // backslash escapes, whatever it holds, and removes the backslashes before
    // "\", "$" and "`" (and, inside double quotes, some shells before '"' too).
    void backquote() {
        std::size_t j = i_ + 1;
        bool backslash = false;
        // First finds the closing backquote: a backslash skips the next character, and a
        // placeholder is skipped whole.
        while (j < limit_ && t_[j] != '`') {
            if (const Span* s = span_at(j)) {
                j += s->length;
            } else if (t_[j] == '\\') {
                backslash = true;
                j += 2;
            } else {
                ++j;
            }
        }
        if (j >= limit_) return doubt("a backquote that is not closed");
        not_literal();
        if (!enter()) return;
        quoting_.push_back(Quote::Backquote);
        // With any backslash inside, the reader does not follow the inner text. It records "*"
        // among the open words' expansions and gives each placeholder inside its own doubt, while
        // reading goes on after the closing backquote.
        if (backslash) {
            expands("*");
            // Its own text is read another way; what follows it, surely.
            for (std::size_t k = i_ + 1; k < j;) {
                if (const Span* s = span_at(k)) {
                    record(*s).doubt = "backslashes inside backquotes";
                    // record() has moved i_ past the span, so the scan resumes there.
                    k = i_;
                } else {
                    ++k;
                }
            }
        } else {
            std::size_t outer_limit = limit_;
            // Without backslashes, the inner text is read as commands with the limit set at the
            // closing backquote.
            limit_ = j;
            ++i_;
            pending_.emplace_back();
            parse_list(End::Text);
            if (!stopped() && !pending_.back().empty())
                doubt("a substitution that ends before the body of its here-document");
            pending_.pop_back();
            limit_ = outer_limit;
        }
        quoting_.pop_back();
        leave();
        if (!stopped()) i_ = j + 1;
    }
};

}  // namespace

// Spans must be sorted by pos, as span_at's binary search needs; a span whose text does not begin
// with "{" is never recognised.
Syntax read_syntax(std::string_view text, std::span<const Span> spans) { return Reader(text, spans).run(); }

}  // namespace tavrin::sh
