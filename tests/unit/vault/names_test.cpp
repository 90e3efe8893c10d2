/*
 * Table tests for slugify and validate_folder_name. slugify lower-cases in the root locale, keeps
 * only ASCII letters and digits, and turns each run of anything else into one hyphen. It trims
 * hyphens at both ends and gives "shortcut" when nothing is left. validate_folder_name ignores
 * surrounding whitespace, including Unicode spaces, when checking emptiness and a leading dot, but
 * its errors quote the name as given.
 */
#include "vault/names.h"

#include <gtest/gtest.h>

#include "status_text.h"

#include <string>
#include <vector>

using namespace tavrin;
using tavrin::testing::error_text;
using namespace std::string_literals;

namespace {

TEST(Slugify, Cases) {
    struct Case {
        std::string input, slug;
    };
    const std::vector<Case> cases = {
        {"Daily Report", "daily-report"},
        {"  Hello, World!  ", "hello-world"},
        {"R&D Notes", "r-d-notes"},
        {"Caf\u00e9 au lait", "caf-au-lait"},
        {"2024 Q1 Review", "2024-q1-review"},
        {"", "shortcut"},
        {"!!! --- ???", "shortcut"},
        {"\u65e5\u672c\u8a9e", "shortcut"},
        {"---a---b---", "a-b"},
        {"\u212a", "k"},                  // Kelvin sign lower-cases to ASCII k
        {"\u0130stanbul", "i-stanbul"},   // I with dot above: i + combining dot
        {"ISTANBUL", "istanbul"},         // root locale, not Turkish dotless i
        {"\uff21\uff22", "shortcut"},     // full-width letters stay non-ASCII
        {"x\xff\xfe y", "x-y"},           // invalid bytes are not letters
        {"a\0b"s, "a-b"},
        {"\u0661\u0662 x", "x"},          // other digits are not ASCII digits
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.input), c.slug) << c.input;
}

TEST(Slugify, LongTextGrowingUnderLowerCase) {
    // Each U+0130 (2 bytes) lower-cases to 3 bytes, beyond the first buffer guess.
    std::string in;
    for (int i = 0; i < 200; ++i) in += "\u0130A";
    std::string expected = "i-";
    for (int i = 1; i < 200; ++i) expected += "ai-";
    expected += "a";
    EXPECT_EQ(slugify(in), expected);
}

TEST(ValidateFolderName, Cases) {
    struct Case {
        std::string name;
        std::optional<std::string> error;
    };
    // The NUL cases use the s suffix so neither name nor message is cut at the NUL. The error
    // keeps that byte.
    const std::vector<Case> cases = {
        {"Work Stuff", std::nullopt},
        {"  Work Stuff \t", std::nullopt},
        {"Notes 1.5", std::nullopt},
        {"Caf\u00e9", std::nullopt},
        {"", "folder name is empty"},
        {"   ", "folder name is empty"},
        {"\u3000\u00a0\n", "folder name is empty"},
        {".hidden", "invalid folder name '.hidden'"},
        {"  .hidden", "invalid folder name '  .hidden'"},
        {".", "invalid folder name '.'"},
        {"..", "invalid folder name '..'"},
        {"a/b", "invalid folder name 'a/b'"},
        {"a\\b", "invalid folder name 'a\\b'"},
        {" /abs ", "invalid folder name ' /abs '"},
        {"Work\0/../x"s, "invalid folder name 'Work\0/../x'"s},
        {"Work\0"s, "invalid folder name 'Work\0'"s},
    };
    // error_text gives nullopt for a valid name and the message otherwise.
    for (const auto& c : cases) EXPECT_EQ(error_text(validate_folder_name(c.name)), c.error) << c.name;
}

}  // namespace
