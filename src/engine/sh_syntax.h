// A reader of the sh command language, as far as a filler needs it: for every
// placeholder in a command template, how sh reads its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::sh {

// What a placeholder stands inside, outermost first.
enum class Quote : std::uint8_t {
    Double,             // "..."
    Single,             // '...' (and $'...' without backslashes)
    Backquote,          // `...`
    Substitution,       // $( )
    Subshell,           // ( )
    Parameter,          // ${...}
    Arithmetic,         // $((...))
    ArithmeticCommand,  // ((...)), which dash reads as two subshells
    HereDocument,       // an expanded here-document body
    QuotedHereDocument,
};

enum class Role : std::uint8_t {
    Word,         // the command's name or one of its operands (Command::words)
    Assignment,   // name=value before the command's name
    Redirection,  // the file of a redirection
    ForName,
    ForWord,
    CaseWord,
    Pattern,
    FunctionName,
    ArrayElement,  // name=( ... )
    Body,          // a here-document's body, as one word of its command
};

struct Word {
    std::size_t command = 0;
    std::size_t index = 0;  // its place in Command::words
    Role role = Role::Word;
    std::size_t begin = 0, end = 0;
    // Its text after quote removal, when nothing in it expands.
    std::optional<std::string> literal;
    bool duplicates = false;  // the word of <& or >&, a descriptor
    // Where "=" of name=value or name[...]=value stands, when the word begins so.
    std::optional<std::size_t> equals;
    std::string assigns;  // the name before it
    // Parameters it expands outside single quotes, at any depth ("1", "@", "x");
    // "*" where it holds text the reader did not follow.
    std::vector<std::string> expands;
    std::vector<std::size_t> placeholders;  // indices into Syntax::placeholders, at any depth
};

struct Command {
    std::size_t begin = 0;
    std::vector<std::size_t> words;        // Role::Word, the name first
    std::vector<std::size_t> assignments;  // and array elements
    std::vector<std::size_t> bodies;       // its here-documents' bodies
    std::optional<std::size_t> function;   // the function whose body holds it
    std::optional<std::size_t> piped_to;   // the command its output goes to through "|"
};

struct Function {
    std::string name;
    bool followed = true;  // false: its body is not a { } or ( ) group the reader followed
};

struct HereDoc {
    std::string delimiter;
    bool quoted = false;      // <<'E': the body is never expanded
    bool strip_tabs = false;  // <<-E
    bool in_backquotes = false;
    bool in_parens = false;        // inside $( ) or ( )
    bool in_substitution = false;  // inside $( )
};

struct Placeholder {
    std::size_t span = 0;  // index into the spans given
    std::size_t pos = 0, length = 0;
    std::vector<Quote> quoting;
    std::vector<std::size_t> words;   // the words it stands in, innermost first
    std::optional<std::size_t> here;  // the here-document whose body holds it
    bool read = false;                // the reader reached it
    bool comment = false;
    bool after_dollar = false;     // "${v}": sh reads a parameter expansion
    bool after_backslash = false;  // in an expanded body, "\{v}"
    bool delimiter = false;        // a here-document's delimiter
    // Why shells may read this place differently; set, the place is not read surely.
    const char* doubt = nullptr;
};

struct Syntax {
    std::vector<Command> commands;  // in the order they begin
    std::vector<Word> words;
    std::vector<Function> functions;
    std::vector<HereDoc> heredocs;
    std::vector<Placeholder> placeholders;  // one per span, in order
};

struct Span {
    std::size_t pos = 0, length = 0;
};

// Reads `text` in one pass, linear in its length. `spans` are the placeholders'
// places, sorted and apart: each is read as a quoted word part, since that is
// what the filler writes there. Where the reader stops being sure of sh's reading
// (syntax that shells read differently, or nesting deeper than it follows), every
// placeholder from there on gets that doubt.
Syntax read_syntax(std::string_view text, std::span<const Span> spans);

}  // namespace tavrin::sh
