#include "vault/names.h"

#include <memory>

#include <unicode/ucasemap.h>

#include "core/utf8.h"

namespace tavrin {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Full Unicode lower-casing in the root locale (never the process locale, where
// Turkish rules would change "I").
std::string lower_case(std::string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &err));
    if (U_FAILURE(err) || !map) return std::string(text);

    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        err = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                         text.data(), static_cast<int32_t>(text.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(err)) return std::string(text);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(text);
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string slugify(std::string_view text) {
    // Invalid bytes become U+FFFD first so the case mapper sees well-formed text.
    const std::string lowered = lower_case(lossy_utf8(text));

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
