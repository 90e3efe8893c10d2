#include "vault/names.h"

#include "core/unicode_case.h"
#include "core/utf8.h"

namespace tavrin {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string slugify(std::string_view text) {
    // Lower-cased in full; invalid bytes are U+FFFD by then.
    const std::string lowered = to_lower_full(text);

    // Every byte of a non-ASCII character is outside [A-Za-z0-9], and runs of
    // hyphens collapse, so working byte by byte equals working per character.
    std::string slug;
    slug.reserve(lowered.size());
    bool pending_hyphen = false;
    for (char c : lowered) {
        if (is_ascii_alnum(c)) {
            if (pending_hyphen && !slug.empty()) slug.push_back('-');
            pending_hyphen = false;
            slug.push_back(c);
        } else {
            pending_hyphen = true;
        }
    }
    if (slug.empty()) return "shortcut";
    return slug;
}

Status validate_folder_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty()) return fail("folder name is empty");
    // A NUL would silently cut the path at every system call and write elsewhere.
    if (trimmed.front() == '.' || trimmed.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return fail("invalid folder name '" + std::string(name) + "'");
    return {};
}

}  // namespace tavrin
