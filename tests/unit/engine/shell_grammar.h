// Shell command templates generated from a small grammar of the sh language,
// and the values they are filled with, for the tests that run the shell step
// under real shells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::testing {

// What the templates hold where the value goes.
inline constexpr std::string_view kSlot = "{v}";
// What stands for the value in the template's reference run: a word that is
// also a name, an arithmetic term and no delimiter of the grammar.
inline constexpr std::string_view kPlainWord = "QZQ";

// Which hostile values a template is most likely to let through.
enum class Aim {
    Words,  // quotes, substitutions, operators
    Lines,  // lines that end a here-document or a substitution early
    Tabs,   // lines that begin with tabs, which <<- takes off
    Names,  // subscripts and names, for operands read as arithmetic or a name
};

struct ShellTemplate {
    std::string kind;  // what it exercises; failures are grouped by it
    std::string text;  // holds kSlot once or more
    // Wherever the plain word reaches the output the value must, byte for
    // byte, and the exit must be the same; otherwise (arithmetic, names) the
    // value may steer the command, and only running it is a fault.
    bool exact = true;
    // A filler may leave this one to the command: what a command does with the
    // value later (a script that evals its "$1", words of a variable run as a
    // command, a script piped into sh). Its faults are shown, not failed.
    bool run_later = false;
    // The template is the text of a variable, and the Command is that one placeholder.
    bool whole = false;
    Aim aim = Aim::Words;
};

// `count` templates, the same ones for the same seed.
std::vector<ShellTemplate> generate_shell_templates(std::uint32_t seed, std::size_t count);

// Each creates the file "M" in the working folder if any of it runs as code.
const std::vector<std::string>& marker_values(Aim aim);
// Plain and awkward data: none runs anything, each must arrive as it is.
// None ends in a line break (a command substitution takes those off).
const std::vector<std::string>& data_values();

// Every `from` in `text` replaced by `to`, left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The text on one line, as a C string: control characters, quotes and backslashes escaped.
std::string shown(std::string_view text);

}  // namespace tavrin::testing
