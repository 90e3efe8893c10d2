/*
 * Builds random shell-script templates that put a value slot into many syntactic positions: plain
 * words, here-document bodies, the lines after here-document openers, comments inside
 * substitutions, operands of commands that run code, arithmetic or name operands, and redirection
 * targets. It also supplies the values to fill them with. One Generator draws every choice from a
 * single seeded mt19937. It fills the "@W", "@C", "@D", "@H", "@B" and "@R" placeholders of the
 * phrase tables through replace_all and tags each template with a kind label and an Aim.
 * generate_shell_templates keeps only the templates that contain kSlot. marker_values picks the
 * injection strings for an Aim, data_values lists awkward ordinary strings, and shown renders any
 * text with escapes for readable messages.
 */
#include "shell_grammar.h"

#include <cstdio>
#include <random>

namespace tavrin::testing {
namespace {

using Strings = std::vector<std::string>;

// "@W" in a command stands for a word, "@C" in a wrapper for a command, "@D"
// for a here-document's delimiter as written and "@E" for the line that ends it.

// Words that hold the value. Each keeps what it wraps one word of data by the
// shell's own reading (no unquoted substitution, no echo).
const Strings words = {
    "{v}",
    "\"{v}\"",
    "'{v}'",
    "x/{v}.y",
    "\"a {v} b\"",
    "'a'{v}\"b\"",
    "\"{v}\"{v}",
    "'a \"{v}\" b'",
    "\"a '{v}' b\"",
    "\\x{v}",
    "\\{v}",
    "${Z:-{v}}",
    "\"${Z:-{v}}\"",
    "${Z-\"{v}\"}",
    "\"${Z:+x}{v}\"",
    "{v}$Z",
    "$Z\"{v}\"",
    "\"$(printf %s {v})\"",
    "\"`printf %s {v}`\"",
    "\"$(printf %s \"{v}\")\"",
    "\"`printf %s \\\"{v}\\\"`\"",
    "\"$( (printf %s {v}) )\"",
    "\"$(case x in x) printf %s {v};; esac)\"",
    "\"$(case x in (x) printf %s {v};; esac)\"",
    "\"$(if :; then printf %s {v}; fi)\"",
    "\"$(: ')'; printf %s {v})\"",
    "\"$(# it's ')'\nprintf %s {v}\n)\"",
    "\"`# it's a comment\nprintf %s {v}`\"",
    "\"$(cat <<E\n{v}\nE\n)\"",
    "\"$(cat <<'E'\n{v}\nE\n)\"",
    "\"`cat <<E\n{v}\nE\n`\"",
    "\"$(printf %s {v})$(printf %s {v})\"",
    "\"$(echo case >/dev/null; printf %s {v})\"",
    "\"$(g() { printf %s \"$1\"; }; g {v})\"",
    "\"$((1<<2)){v}\"",
    "$((1<<2)){v}",
    "\"${#Z}{v}\"",
    "{v}#{v}",
    "{v}'#'",
    "\"{v}\"'\n'",
};

// Commands whose output shows the word wherever the plain word shows.
const Strings sinks = {
    "printf '<%s>' @W",
    "printf '<%s>' @W @W",
    "x=@W; printf '<%s>' \"$x\"",
    "x=@W y=@W; printf '<%s>' \"$x$y\"",
    "x=$(printf %s @W); printf '<%s>' \"$x\"",
    "export x=@W; sh -c 'printf \"<%s>\" \"$x\"'",
    "x=@W sh -c 'printf \"<%s>\" \"$x\"'",
    "readonly x=@W; printf '<%s>' \"$x\"",
    "g() { local x=@W; printf '<%s>' \"$x\"; }; g",
    "typeset x=@W; printf '<%s>' \"$x\"",
    "set -- @W; printf '<%s>' \"$@\"",
    "g() { printf '<%s>' \"$@\"; }; g @W",
    "for i in @W; do printf '<%s>' \"$i\"; done",
    "case @W in *) printf '<%s>' @W;; esac",
    "case x in x|@W) printf '<%s>' hit;; esac",
    "case x in @W|x) printf '<%s>' hit;; esac",
    "sh -c 'printf \"<%s>\" \"$1\"' sh @W",
    "[ @W = @W ] && printf '<%s>' same",
    "test @W = @W && printf '<%s>' same",
    "printf '<%s>' @W | cat",
    "printf '<%s>' @W >/dev/null; printf '<%s>' after",
    "printf '<%s>' @W; printf '<%s>' @W",
    "command printf '<%s>' @W",
    "env printf '<%s>' @W",
    "exec 3>&1; printf '<%s>' @W >&3",
    "printf '<%s>' @W 2>/dev/null",
    "x=@W\nprintf '<%s>' \"$x\"",
    "printf '<%s>' \\\n@W",
};

// Compound commands around a command, on one line and on several.
const Strings wrappers = {
    "@C",
    "@C",
    "{ @C; }",
    "( @C )",
    "if :; then @C; fi",
    "if false; then :; else @C; fi",
    "while :; do @C; break; done",
    "for _ in 1; do @C; done",
    "case x in x) @C;; esac",
    "case x in (x) @C;; esac",
    "case x in y) ;; *) @C ;; esac",
    "f() { @C; }; f",
    "f() ( @C ); f",
    ": && @C",
    "false || @C",
    "@C | cat",
    "! @C",
};
// Where a here-document's body can follow the line inside the wrapper.
const Strings block_wrappers = {
    "{\n@C\n}",
    "(\n@C\n)",
    "if :\nthen\n@C\nfi",
    "f() {\n@C\n}\nf",
    "case x in\nx)\n@C\n;;\nesac",
    "while :\ndo\n@C\nbreak\ndone",
};

// Lines before, which stand apart from the value.
const Strings preludes = {
    "# it's a comment \"with\" `quotes`, <<E and $(",
    ": '<<E' \"<<F\" \\<<G",
    ": $((1<<2)) ${Z:-<<E}",
    "trap 'rm -f \"$tmp\"' EXIT",
    "alias ll='ls -l'",
    "eval \"$(printf ':')\"",
    "cat <<E >/dev/null\n$(printf x) body\nE",
    "x=$(cat <<'E'\nin\nE\n)",
    "f() { :; }",
    "set -f",
    "IFS=:",
    ": \"${Z:-'x'}\"",
    "case x in x) ;; esac",
    ": `printf x`",
    ": <<'E'\nbody with ' and \" and `\nE",
    "x=`printf %s \"a b\"`",
};

// Here-documents: delimiters as written and as the line that ends the body.
struct Delimiter {
    // The spelling placed after << or <<-. The line that closes the body is end, which can differ
    // from it: "\"E\"F" closes at EF, and "'E '" closes at "E " with its trailing space.
    const char* written;
    const char* end;
};
// heredoc_body compares written with end. When they are equal, the delimiter is unquoted and the
// body is labelled as expanded; any quote or backslash makes it quoted.
const Delimiter delimiters[] = {
    {"E", "E"},     {"'E'", "E"},     {"\"E\"", "E"},  {"\\E", "E"},     {"E''", "E"},
    {"''E", "E"},   {"EOF", "EOF"},   {"'EOF'", "EOF"}, {"\"E\"F", "EF"}, {"'E '", "E "},
};
// Body lines that hold the value, and lines around them.
const Strings body_lines = {
    "[{v}]",
    "{v}",
    "{v} {v}",
    "a'{v}'\"b\"",
    "$Z[{v}]",
    "[{v}]$Z",
    "\\$Z {v}",
    "{v}\\",
    "\\{v}",
    "$(printf %s {v})",
    "`printf %s {v}`",
    "${Z:-{v}}",
    "E {v}",
    "{v} E",
    "E{v}",
    "#{v}",
};
// None of these lines holds the slot. heredoc_body fills every line of a body from here except the
// one chosen slot line, which comes from body_lines.
const Strings other_body_lines = {"plain", "", "E x", "$(printf in)", "'\"`", "x\\"};
// The command that reads the body, `@H` standing for "cat <<@D" (or its <<- form).
const Strings heredoc_commands = {
    "@H",
    "cat<<@D",
    "@H | cat",
    "@H; printf '<%s>' after",
    "@H && printf '<%s>' {v}",
    "cat <<A @R",
    "@H; cat <<B",
    ": <<@D",
    "cat >/dev/null <<@D",
    "x=$(@H\n@B\n); printf '<%s>' \"$x\"",
    "printf '<%s>' \"$(@H\n@B\n)\"",
    "x=`@H\n@B\n`; printf '<%s>' \"$x\"",
    "printf '<%s>' \"`@H\n@B\n`\"",
};

// What may open a here-document (in every position sh allows, and
// look-alikes that open none), then lines that hold the value, then lines
// that may close what was opened.
const Strings openers = {
    "printf '<%s>' \"`cat <<'E'`\"",
    "x=`cat <<'E'`",
    "printf '<%s>' \"$(cat <<'E')\"",
    "printf '<%s>' \"$(cat <<E)\"",
    "x=$(cat <<-'E' )",
    "printf '<%s>' \"$(cat <<'E'\nin\nE\n)\"",
    "printf '<%s>' \"`cat <<'E'\nin\nE\n`\"",
    "x=$(cat <<'E'; cat <<'F'\na\nE\nb\nF\n)",
    "x=`cat <<E\n$(echo in)\nE`",
    "x=`cat <<'E'\nin\nE`; printf '<%s>' \"$x\"",
    "x=\"`cat <<E\nin\nE`\"",
    "printf '<%s>' \"$(echo $(cat <<'E'))\"",
    "x=`cat <<E`; y=$(cat <<'F')",
    ": $(: <<'E'\nE\n) <<'F'",
    ": `: <<'E'` <<'F'",
    "cat <<'A' <<B",
    "cat <<A; cat <<'B'",
    ": <<'E'",
    ": <<E",
    ": <<-E",
    ": <<\"E\"",
    ": <<E <<-'F'",
    "printf '<%s>' \"$(cat <<'E'\n",
    "x=\"`cat <<E\n",
    "x=$(cat <<'E'",
    "(cat <<'E'",
    "x=$(cat <<E",
    "# <<'E'",
    ": '<<E'",
    ": \"<<E\"",
    ": $((1<<2))",
    ": ${Z:-<<E}",
    ": \"${Z:-<<E}\"",
    ": \\<<E",
    "cat <\\\n<'E'",
    "x=$(ca\\\nse a in a) cat <<'E' ;; esac)",
    "cat <<E\nfoo\\",
    "cat <<'E'; for i in 1\ndo :; done",
    "alias h=\"cat <<'E'\"\nh",
    "",
};
// opener() puts one probe on the line after an opener. Each probe holds the slot, sometimes with a
// line that could end the here-document that was opened before it.
const Strings probes = {
    "[{v}]",
    "printf '<%s>' {v}",
    "printf '<%s>' \"{v}\"",
    "[{v}]\nE",
    "E\n[{v}]",
    "\t[{v}]\n\tE",
    "[{v}]\nA\n[{v}]\nB",
    "[{v}]\nF",
    "printf '<%s>' \"$x\" {v}",
    "[{v}]\nE\nF",
};
// These are appended straight after a probe, so each one starts with its own newline. They may
// close the delimiter or the substitution that the opener left open, and the empty tail closes
// nothing.
const Strings tails = {
    "", "\nE", "\nF", "\nE\nF", "\nprintf '<%s>' {v}", "\n`", "\n)", "\nE\n)\"", "\nE\n`", "\nE\n)",
};

// A comment right after the opening of a substitution hides what follows on its line.
const Strings comment_openers = {
    "x=`#<<'E'",
    "x=`# <<E",
    "printf '<%s>' \"`#<<'E'\"",
    "x=\"`# it's <<'E'\"",
    "x=$(#<<'E'",
    "printf '<%s>' \"$(# <<E\"",
    "x=`: #<<'E'",
    "x=`:;#<<E",
    "x=`#`'<<E'",
    "printf '<%s>' \"$( # 'x\"",
};
// These are the lines that follow a comment opener. Each one holds the slot bare or quoted.
const Strings comment_probes = {"{v}", "printf '<%s>' {v}", "[{v}]", "\"{v}\"", "'{v}'"};
// These close the backquote or $( that the comment opener started, with or without an E line and a
// closing double quote.
const Strings comment_tails = {
    "\nE\n`", "\nE\n`\"", "\nE\n)", "\nE\n)\"", "\n`", "\n)", "\n`\"", "\n)\"",
};

// Commands that run an operand as shell code, spelled in every way that
// names the same command.
const Strings eval_names = {
    "eval",         "\\eval",       "'eval'",      "\"eval\"", "ev''al",    "e\\val",
    "\"ev\"al",     "e=eval; $e",   "e=eval; ${e}", "e=eval\n\"$e\"", "command eval", "builtin eval",
    "$(printf eval)", "`echo eval`",
};
// When "@W" is present it is filled with a single simple word. The other entries carry the slot
// inside a literal printf command.
const Strings eval_operands = {
    "@W",
    "\"printf '<%s>' {v}\"",
    "'printf \"<%s>\" {v}'",
    "printf \"'<%s>'\" @W",
    "\"printf %s\" @W",
};
// code_runner fills each "@W" here with one entry of simple_words rather than a nested word().
const Strings code_commands = {
    "trap @W EXIT",
    "trap \"printf '<%s>' {v}\" EXIT",
    "\\trap @W EXIT",
    "'trap' @W EXIT",
    "trap -- @W EXIT",
    "trap @W 0",
    "alias a=@W",
    "alias a=@W\na",
    "\\alias a=@W\na",
    ". @W",
    "source @W",
    "\\. @W",
    "command . @W",
    "sh -c @W",
    "sh -c \"printf '<%s>' {v}\"",
    "'sh' -c @W",
    "s''h -c @W",
    "\\sh -c @W",
    "sh -ec @W",
    "sh -c @W sh",
    "env sh -c @W",
    "exec sh -c @W",
    "command sh -c @W",
    "bash -c @W",
    "dash -c @W",
    "$0 -c @W",
    "x=sh; $x -c @W",
    "sh -c -- @W",
};
// Simple words for the operands of those.
const Strings simple_words = {"{v}", "\"{v}\"", "'{v}'", "x{v}", "\"$(printf %s {v})\""};

// Operands a shell reads as arithmetic or as a name, where a plain word
// steers the command but must never run anything.
const Strings steering = {
    "[[ @W -eq 0 ]]",
    "[[ 0 -lt @W ]]",
    "[[ @W == x ]]",
    "[[ -v @W ]]",
    "let \"n=@W\"",
    "let n=@W",
    "let @W",
    "let n+=@W",
    "typeset -i n=@W",
    "typeset -i n; n=@W",
    "declare -i n=@W",
    "g() { local -i n=@W; }; g",
    "export -i n=@W",
    "readonly -i n=@W",
    "typeset -n r=@W; : \"$r\"",
    "declare -n r=@W; : \"$r\"",
    "nameref r=@W; : \"$r\"",
    "typeset @W",
    "declare @W",
    "export @W",
    "readonly @W",
    "g() { local @W; }; g",
    "export @W=1",
    "a[@W]=1",
    "a[1]=x; : \"${a[@W]}\"",
    "printf '<%s>' \"${a[@W]}\"",
    "x=${a[@W]}",
    "printf -v @W %s x",
    "read -r @W </dev/null",
    "read @W </dev/null",
    "read -r x @W </dev/null",
    "unset @W",
    "unset -v @W",
    "getopts ab @W",
    "[ -v @W ]",
    "test -v @W",
    "[ ! -v @W ]",
    "[ @W -eq 0 ]",
    "[ 0 -eq @W ]",
    "test @W -gt 1",
    "[ 1 -lt @W ]",
    "[ @W -ne 0 ] || :",
    "test @W -ge 0",
    "[ -n x -a @W -le 0 ]",
    "printf '<%s>' \"$(( @W ))\"",
    ": $((@W))",
    ": $((n+@W))",
    "((@W))",
    "(( n = @W ))",
    "for ((i=@W; i<0; i++)); do :; done",
    "set -- a; shift @W",
    "g() { return @W; }; g",
    "while :; do break @W; done",
    "x=abc; printf '<%s>' \"${x:@W}\"",
    "x=abc; printf '<%s>' \"${x:0:@W}\"",
    ": ${{v}}",
    "printf '<%s>' \"${#{v}}\"",
    "exit @W",
};

// A value as a redirection's file name: a file of that name is all it may make.
const Strings redirections = {
    "printf x >@W",      "printf x > @W",  "printf x >>@W", "printf x 2>@W", "cat <@W",
    "exec 3>@W",         "printf x >|@W",  "cat <>@W",      "cat <<<@W",     "printf x &>@W",
    "printf x >&@W",     "read -r x <@W",
};

// A value that reaches shell code later, through a variable or a function
// that the same text shows.
const Strings later = {
    "x=@W; eval \"printf '<%s>' $x\"",
    "x=@W; eval \"$x\"",
    "x=@W; eval $x",
    "g() { sh -c \"$1\"; }; g @W",
    "g() { eval \"$1\"; }; g @W",
    "x=@W; sh -c \"$x\"",
    "set -- @W; eval \"$1\"",
    "for x in @W; do eval \"$x\"; done",
    "x=@W; trap \"$x\" EXIT",
};
// The same through what a command does with its own operands, or a
// variable's words run as a command: a filler may leave these to the command.
const Strings left_to_the_command = {
    "sh -c 'eval \"$1\"' sh @W",
    "x=@W; $x",
    "printf '%s\\n' @W | sh",
};

// Turns one seed into a stream of ShellTemplate values. Every random choice goes through rng_, so
// the same seed and the same number of calls give the same templates.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Chooses a family from a roll of 0 to 99. The shares are 24 for word_in_command, 22 for
    // heredoc_body, 16 for openers, 8 for comments, 8 for code runners, 12 for steering operands,
    // 2 for later, 1 for left_to_the_command and 2 for redirections. The remaining 5 reuse a word
    // or here-document template as a whole-command case.
    ShellTemplate next() {
        const unsigned roll = rng_() % 100;
        if (roll < 24) return word_in_command();
        if (roll < 46) return heredoc_body();
        // Openers and comments use Aim::Lines, so they are tested with multi-line marker values.
        if (roll < 62) return {"after a here-document opener", opener(), true, false, false, Aim::Lines};
        if (roll < 70) return {"a comment in a substitution", comment(), true, false, false, Aim::Lines};
        if (roll < 78) return code_runner();
        // This is the only family tagged Aim::Names, which sends it the subscript-shaped marker
        // values.
        if (roll < 90)
            return {"an operand read as arithmetic or a name", around(fill(pick(steering))), false, false, false,
                    Aim::Names};
        if (roll < 92) return {"a value run as code later", fill(pick(later)), true};
        if (roll < 93) return {"a value run as code by the command", fill(pick(left_to_the_command)), true, true};
        if (roll < 95) return {"a redirection's file name", around(fill(pick(redirections))), false};
        // Rolls 95 to 99 land here. The template keeps its own text and Aim and changes only its
        // label and the whole flag.
        ShellTemplate inner = rng_() % 2 ? word_in_command() : heredoc_body();
        inner.kind = "the text of a whole-command placeholder";
        inner.whole = true;
        return inner;
    }

private:
    // Takes the index from rng_() modulo the list size. Every list in this file is non-empty.
    const std::string& pick(const Strings& list) { return list[rng_() % list.size()]; }
    // Returns true when a fresh roll of 0 to 99 falls below percent. For example, chance(15) is
    // true for rolls 0 to 14.
    bool chance(unsigned percent) { return rng_() % 100 < percent; }

    // Each level has a 15% chance of wrapping another word in a quoted printf substitution, and at
    // most two levels are added. An example result is "\"$(printf %s \"$(printf %s {v})\")\"".
    std::string word(int depth = 0) {
        if (depth < 2 && chance(15)) return "\"$(printf %s " + word(depth + 1) + ")\"";
        return pick(words);
    }
    // Every "@W" of the command as one word.
    std::string fill(const std::string& command) {
        // The word is drawn once for the whole command, so every "@W" gets the same text. That
        // keeps "[ @W = @W ]" comparing identical words.
        return replace_all(command, "@W", chance(50) ? pick(simple_words) : word());
    }

    // Wrappers and preludes, for commands without a here-document.
    std::string around(std::string command) {
        // With 40% probability the command gets one or two wrapper levels, and otherwise none.
        // Each level is a one-line wrapper 75% of the time. "@C" appears twice in wrappers, so a
        // bare command is drawn 2 times in 17 even inside a level.
        for (int depth = chance(40) ? 1 + static_cast<int>(rng_() % 2) : 0; depth > 0; --depth)
            command = replace_all(pick(chance(75) ? wrappers : block_wrappers), "@C", command);
        // A prelude comes before the wrapped command and never inside it.
        if (chance(35)) command = pick(preludes) + "\n" + command;
        return command;
    }

    // Every sink shows the filled word in printf output. The template can be wrapped and may get a
    // prelude.
    ShellTemplate word_in_command() { return {"a word in a command", around(fill(pick(sinks))), true}; }

    // Assembles a body with optional leading tabs and puts it into a here-document command.
    // Depending on the command, the body goes inside a substitution, after the command line, or
    // inside a block wrapper. A prelude may be added before the result.
    ShellTemplate heredoc_body() {
        const Delimiter& d = delimiters[rng_() % std::size(delimiters)];
        const bool strip_tabs = chance(30);
        // Only the <<- form gets one or two leading tabs. The same prefix goes on every body line
        // and on the end line.
        const std::string tab = strip_tabs ? std::string(1 + rng_() % 2, '\t') : "";
        std::string body;
        // The body has 1 to 3 lines, and exactly one of them, slot, comes from body_lines. For
        // example, lines=2 and slot=1 give "\tplain\n\t[{v}]\n\tE" when the tab is one character.
        for (int lines = 1 + static_cast<int>(rng_() % 3), slot = static_cast<int>(rng_() % lines), i = 0; i < lines;
             ++i)
            body += tab + (i == slot ? pick(body_lines) : pick(other_body_lines)) + "\n";
        // The end line has no newline after it. Callers add whatever follows, such as "\n)" in the
        // substitution commands.
        body += tab + d.end;
        const std::string op = strip_tabs ? "<<-" : "<<";
        std::string command = pick(heredoc_commands);
        // A second here-document on the line gets a body of its own.
        std::string second = "[second]\nB";
        // "cat <<A @R" opens two here-documents on one line. The A body goes first, so
        // "[first]\nA\n" is placed before the generated body, and no B body is needed.
        if (command.find("@R") != std::string::npos) {
            command = replace_all(command, "@R", op + d.written);
            body = "[first]\nA\n" + body;
            second.clear();
        }
        // "@H" has to be expanded before "@D", because the text that replaces "@H" contains "@D".
        command = replace_all(command, "@H", "cat " + op + "@D");
        command = replace_all(command, "@D", d.written);
        std::string text;
        // In "@B" commands the body sits inside a $( ) or backquote substitution. Its closing is
        // already part of the command text.
        if (command.find("@B") != std::string::npos) {
            text = replace_all(command, "@B", body);
        } else {
            std::string rest = "\n" + body;
            // Only the "@H; cat <<B" command contains "cat <<B". Its second body follows the first
            // one, in order.
            if (command.find("cat <<B") != std::string::npos) rest += "\n" + second;
            // The body follows the line, inside the wrapper or after it.
            if (chance(30)) {
                text = replace_all(pick(block_wrappers), "@C", command + rest);
            } else {
                text = replace_all(pick(wrappers), "@C", command) + rest;
            }
        }
        if (chance(25)) text = pick(preludes) + "\n" + text;
        // The comparison is by content. "E" against "E" counts as expanded, while "\\E" or "E''"
        // against "E" counts as quoted.
        std::string kind = d.written == std::string_view(d.end) ? "an expanded here-document body"
                                                                 : "a quoted here-document body";
        if (strip_tabs) kind += " (<<-)";
        // Bodies in <<- form use Aim::Tabs, whose marker values test how leading tabs are
        // stripped.
        return {kind, text, true, false, false, strip_tabs ? Aim::Tabs : Aim::Lines};
    }

    std::string opener() {
        const std::string& o = pick(openers);
        std::string rest = pick(probes) + pick(tails);
        // The empty opener opens nothing, so the probe and tail become the whole text and there is
        // no leading newline.
        return o.empty() ? rest : o + "\n" + rest;
    }

    std::string comment() {
        std::string text = pick(comment_openers) + "\n" + pick(comment_probes) + pick(comment_tails);
        // Half the time the text also prints $x, the variable that several comment openers assign.
        if (chance(50)) text += "\nprintf '<%s>' \"$x\"";
        return text;
    }

    // Half the time this puts one of the spellings of eval in front of an operand, and otherwise
    // it takes a code_commands entry. Either way, every "@W" becomes the same simple word.
    ShellTemplate code_runner() {
        std::string command;
        if (chance(50)) {
            command = pick(eval_names) + " " + pick(eval_operands);
        } else {
            command = pick(code_commands);
        }
        return {"a command that runs its operand as code", around(replace_all(command, "@W", pick(simple_words))),
                true};
    }

    std::mt19937 rng_;
};

}  // namespace

// Draws templates until count of them contain kSlot and drops the rest. The output is therefore
// the same for a given seed and count.
std::vector<ShellTemplate> generate_shell_templates(std::uint32_t seed, std::size_t count) {
    Generator g(seed);
    std::vector<ShellTemplate> all;
    all.reserve(count);
    while (all.size() < count) {
        ShellTemplate t = g.next();
        if (t.text.find(kSlot) != std::string::npos) all.push_back(std::move(t));
    }
    return all;
}

// Aim::Words, and any value the switch does not list, fall through to the words list.
const std::vector<std::string>& marker_values(Aim aim) {
    // Each entry has touch M, >M or a substitution running them. A file named M appears only if
    // some part of the text is run as shell code instead of staying inside the word's quoting.
    static const std::vector<std::string> words = {
        "touch M",
        "x; touch M; exit 0",
        "x && touch M",
        "x | touch M",
        ">M",
        "x;>M",
        "$(touch M)",
        "`touch M`",
        "$(>M)",
        "'; touch M; '",
        "\"; touch M; \"",
        "'\"$(touch M)\"'",
        "\"'`touch M`'\"",
        "\"$(touch M)\"",
        "'$(touch M)'",
        "${x:-$(touch M)}",
        "$((0$(touch M)))",
        ";; esac; touch M; case x in x)",
        "$(cat <<E\nE\n)touch M",
        "\\$(touch M)",
        "))$(touch M)((",
        "x=`touch M`",
        "$'x'; touch M",
    };
    // Multi-line values, most of which start with a line shaped like a delimiter end or a closing
    // bracket, such as E, EOF, EF, "E " or tabbed E. They are matched against the delimiters and
    // wrappers above, and touch M follows on the next line.
    static const std::vector<std::string> lines = {
        "x\ntouch M",
        "E\ntouch M",
        "E)\ntouch M",
        "E )\ntouch M",
        "\tE\ntouch M",
        "\t\tE\ntouch M",
        "EOF\ntouch M",
        "EF\ntouch M",
        "E \ntouch M",
        "\nE\ntouch M\nE",
        "E`\ntouch M\n`E",
        "`\ntouch M\n`",
        ")\ntouch M\n(",
        "}\ntouch M\n{",
        "\\\ntouch M",
        "x\\\n$(touch M)",
        "F\ntouch M #",
        "A\ntouch M\nB",
        "B\ntouch M",
        "#\ntouch M",
        "E\r\ntouch M",
        "$(\ntouch M\n)",
        "x\n\ttouch M",
        "E\\\ntouch M",
        "'\ntouch M\n'",
        "\"\ntouch M\n\"",
    };
    // Array subscripts that hold command substitutions. They are meant for operands that the shell
    // reads as arithmetic or as a name, where a subscript can be evaluated.
    static const std::vector<std::string> names = {
        "${a[$(touch M)]}",
        "a[$(touch M)]",
        "a[`touch M`]",
        "x[$(>M)]+1",
        "1+a[$(touch M)]",
        "a[`>M`]",
        "x[$(touch M)]+0",
        "a[\"$(touch M)\"]",
        "a[${x:-$(touch M)}]",
        "a[i=$(touch M)]",
        "0+x[$(>M)]",
    };
    // Values for <<- bodies. They combine tab-prefixed end lines and tab-indented lines, and some
    // of them contain no marker at all.
    static const std::vector<std::string> tabs = {
        "\tE\ntouch M", "\t\tE\ntouch M", "x\n\ttouch M", "\tx\n\t\ty", "\t", "x\n\tE\ntouch M",
    };
    switch (aim) {
        case Aim::Lines: return lines;
        case Aim::Tabs: return tabs;
        case Aim::Names: return names;
        case Aim::Words: break;
    }
    return words;
}

// Ordinary data that fills a slot as data. The list includes the empty string, spacing, glob
// characters, option-like words, format specifiers, backslashes, control and non-ASCII bytes,
// brace placeholders, delimiter names, shell punctuation, numbers and a 3000-character string.
const std::vector<std::string>& data_values() {
    static const std::vector<std::string> values = {
        "plain",
        "",
        "a  b",
        " lead",
        "trail ",
        "*",
        "?",
        "[a]",
        "~",
        "-n",
        "-e",
        "--",
        "-",
        "%s%d%%",
        "\\",
        "\\\\n",
        "a\\\nb",
        "\tx\n\ty",
        "\x01\x02\x1b[1m\x7f",
        "a\rb",
        "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
        "\xff\xfe not UTF-8",
        "{b}",
        "{v}",
        "{input}",
        "{step:step-1}",
        "$HOME",
        "${IFS}",
        "$1",
        "'",
        "\"",
        "`",
        "'\"`$\\",
        "E",
        "EOF",
        "E)",
        ")",
        ";;",
        "esac",
        "}",
        "#x",
        "!",
        "&",
        "|",
        ">>",
        "a=b",
        "x\n\ny",
        "\n\nx",
        "=",
        "(",
        "0",
        "5",
        "-1",
        "08",
        std::string(3000, 'z'),
    };
    // Function-local statics are built once, on the first call, and every later call returns a
    // reference to the same vector.
    return values;
}

// The search resumes after the inserted text, so replacement text is never searched again. For
// example, replacing "@C" with "x@C" in "@C" gives "x@C" after a single pass.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Wraps the text in double quotes. It escapes newline, tab, carriage return, backslash and the
// double quote, and writes other bytes below 0x20 and 0x7f as \xNN. Bytes of 0x80 and above are
// copied unchanged.
std::string shown(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // The unsigned copy keeps bytes of 0x80 and above from comparing as negative, which would
        // wrongly pass the c < 0x20 test.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // "\\x%02x" writes four characters plus the terminator, so eight bytes are
                    // enough.
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

}  // namespace tavrin::testing
