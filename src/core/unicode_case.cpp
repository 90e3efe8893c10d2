/*
 * Upper- and lower-cases UTF-8 text through ICU's full case mapping. Both public functions hand
 * map_case an ICU conversion function. map_case cleans the input to valid UTF-8, fetches the
 * calling thread's root-locale case map and writes into a guessed buffer, retrying once at the
 * exact size ICU reports. When the map is missing, the text is too long or ICU fails, the cleaned
 * input comes back unchanged.
 */
#include "core/unicode_case.h"

#include <unicode/ucasemap.h>

#include <cstdint>
#include <memory>

#include "core/utf8.h"

namespace tavrin {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Root locale: never the process locale, where Turkish rules would map "i" to "İ".
UCaseMap* root_case_map() {
    // Each thread opens its own map once. If opening fails, the stored pointer is null and every
    // later call on that thread returns null without retrying.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &err);
        if (U_FAILURE(err)) {
            ucasemap_close(m);
            m = nullptr;
        }
        return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
    }();
    return map.get();
}

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, CaseFn fn) {
    std::string source = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    if (source.empty()) return source;
    UCaseMap* map = root_case_map();
    // ICU counts in int32_t; a mapping may grow the text, so leave it room.
    if (map == nullptr || source.size() > static_cast<std::size_t>(INT32_MAX / 4)) return source;
    const auto len = static_cast<int32_t>(source.size());
    // The first guess is one and a half times the input plus 16 bytes, and the INT32_MAX/4 cap
    // keeps it within int32_t. For "ß" (2 bytes) the buffer is 19 bytes and ICU writes "SS", 2
    // bytes, so the resize below trims it to 2.
    std::string out(source.size() + source.size() / 2 + 16, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), source.data(), len, &err);
    // On overflow ICU has returned the exact length it needs, so the second call fits.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), '\0');
        err = U_ZERO_ERROR;
        n = fn(map, out.data(), static_cast<int32_t>(out.size()), source.data(), len, &err);
    }
    if (U_FAILURE(err)) return source;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::string to_upper_full(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }
std::string to_lower_full(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

}  // namespace tavrin
