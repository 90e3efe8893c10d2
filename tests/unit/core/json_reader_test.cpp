// One small record read through both sources of the reader: the text reader
// (positions, duplicate fields, skipping unknown values without building them)
// and the parsed-value reader (no positions, the last of repeated keys).
#include "core/json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using tavrin::json::Field;
using tavrin::json::Reader;
using tavrin::Status;

struct Pair {
    std::string a;
    std::uint32_t n = 0;
};

// "a" is required; "n" may be left out, in either form.
Status read_pair(Reader& r, Pair& out) {
    static constexpr std::array<Field, 2> fields{{{"a"}, {"n", false, false}}};
    return r.record("struct Pair", fields, [&](std::size_t k, Reader& fr) -> Status {
        return k == 0 ? fr.string(out.a) : fr.u32(out.n);
    });
}

std::string text_result(const std::string& text) {
    auto r = tavrin::json::read_text_as<Pair>(text, &read_pair);
    return r ? "ok " + r->a + " " + std::to_string(r->n) : r.error();
}

std::string value_result(const std::string& text) {
    auto r = tavrin::json::read_value_as<Pair>(nlohmann::json::parse(text), &read_pair);
    return r ? "ok " + r->a + " " + std::to_string(r->n) : r.error();
}

struct Case {
    std::string text;
    std::string from_text;
    std::string from_value;  // the same text parsed first
};

TEST(RecordReader, BothSources) {
    const Case cases[] = {
        {R"({"a":"s"})", "ok s 0", "ok s 0"},
        {R"(["s",7])", "ok s 7", "ok s 7"},
        {R"(["s"])", "ok s 0", "ok s 0"},
        {R"({"n":7,"a":"s","x":{"k":[null,true,-0.5e3,"\ud83d\ude00"]}})", "ok s 7", "ok s 7"},
        {R"({})", "missing field `a` at line 1 column 2", "missing field `a`"},
        {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2",
         "invalid length 0, expected struct Pair with 2 elements"},
        {R"(5)", "invalid type: integer `5`, expected struct Pair at line 1 column 1",
         "invalid type: integer `5`, expected struct Pair"},
        {R"({"a":5})", "invalid type: integer `5`, expected a string at line 1 column 6",
         "invalid type: integer `5`, expected a string"},
        {R"({"a":"s","a":"t"})", "duplicate field `a` at line 1 column 12", "ok t 0"},
        {R"(["s",7,8])", "trailing characters at line 1 column 8", "invalid length 3, expected fewer elements in array"},
        {R"({"a":"s","n":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15",
         "invalid value: integer `-1`, expected u32"},
        {R"({"a":"s","n":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 23",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"a":"s","n":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 16",
         "invalid type: floating point `1.5`, expected u32"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_result(c.text), c.from_text) << c.text;
        EXPECT_EQ(value_result(c.text), c.from_value) << c.text;
    }
}

// Unknown keys are skipped without building their values: no nesting limit,
// numbers out of range are no error, and broken JSON inside still fails where it is.
TEST(RecordReader, SkipsUnknownValues) {
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const std::pair<std::string, std::string> cases[] = {
        {R"({"x":)" + deep + R"(,"a":"s"})", "ok s 0"},
        {R"({"x":1e999,"a":"s"})", "ok s 0"},
        {R"({"x":[1 2],"a":"s"})", "expected `,` or `]` at line 1 column 9"},
        {R"({"x":[1,],"a":"s"})", "expected value at line 1 column 9"},
        {R"({"x":{"k" 1},"a":"s"})", "expected `:` at line 1 column 11"},
        {R"({"x":{"k":1,},"a":"s"})", "key must be a string at line 1 column 13"},
        {R"({"x":nul})", "expected ident at line 1 column 9"},
        {R"({"x":01,"a":"s"})", "invalid number at line 1 column 7"},
        {R"({"x":"\u12","a":"s"})", "invalid escape at line 1 column 11"},
        {R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
        {R"({"x":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":"s"} x)", "trailing characters at line 1 column 11"},
    };
    for (const auto& [text, result] : cases) EXPECT_EQ(text_result(text), result) << text;
}

// A text broken after a record's first error still reports that error, at the
// place it arose; a syntax error met before the record is complete wins over
// the fields it leaves missing.
TEST(RecordReader, FirstErrorOfABrokenText) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":5)", "invalid type: integer `5`, expected a string at line 1 column 6"},
        {R"({"a":5 x)", "invalid type: integer `5`, expected a string at line 1 column 6"},
        {R"({"a":"s","n":1.5)", "invalid type: floating point `1.5`, expected u32 at line 1 column 16"},
        {R"({"a":"s","a":"t")", "duplicate field `a` at line 1 column 12"},
        {R"({"a":"s","a":"t",)", "duplicate field `a` at line 1 column 12"},
        {R"({"n":7)", "EOF while parsing an object at line 1 column 6"},
        {R"({"n":7,)", "EOF while parsing a value at line 1 column 7"},
        {R"(["s")", "EOF while parsing a list at line 1 column 4"},
        {R"(["s",7)", "EOF while parsing a list at line 1 column 6"},
        {R"(["s",7,)", "trailing characters at line 1 column 7"},
        {R"(["s",-1)", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {R"([5,7)", "invalid type: integer `5`, expected a string at line 1 column 2"},
        {R"({"a":"s"})" "\n" R"(})", "trailing characters at line 2 column 1"},
    };
    for (const auto& [text, result] : cases) EXPECT_EQ(text_result(text), result) << text;
}

}  // namespace
