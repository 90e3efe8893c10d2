// The ".tv" shortcut file: one YAML document per shortcut. Category, step ids
// and actionsCount are not stored; they come from the folder and the positions.
#pragma once

#include <cstddef>
#include <cstdint>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/result.h"
#include "vault/records.h"

namespace tavrin {

struct TvStep {
    std::string type;
    std::string title;
    std::string value;
    std::optional<std::string> parameter;
    std::map<std::string, std::string> params;

    bool operator==(const TvStep&) const = default;
};

struct TvShortcut {
    std::string id;
    std::string name;
    std::string icon;
    std::string color;
    std::optional<std::string> description;
    std::vector<TvStep> steps;

    bool operator==(const TvShortcut&) const = default;
};

// Copies what the file holds; nothing is trimmed, defaulted or validated.
TvShortcut to_tv_shortcut(const Shortcut& shortcut);

// The file text. A text that any YAML reader, strict or loose, might take for
// something else (a boolean, a number, a null, a date) is quoted, so other
// tools read every text as this reader does (vault/yaml_quoting.h). Fails
// only on text that is not valid UTF-8.
Result<std::string> write_tv_text(const TvShortcut& tv);

// Limits of reading, each making a file unreadable like any other fault:
// a file larger than 16 MiB is not read at all; nesting deeper than 64
// levels is refused; and what aliases expand to may not pass 16 times the
// text's size plus 64 KiB, nor 256 MiB.
inline constexpr std::uint64_t kMaxTvFileSize = std::uint64_t{16} << 20;
inline constexpr std::size_t kMaxExpansion = 16;
inline constexpr std::size_t kExpansionAllowance = 64 * 1024;
inline constexpr std::size_t kMaxExpandedSize = std::size_t{256} << 20;

// The record held by a file's text, or the reader's error.
Result<TvShortcut> read_tv_text(std::string_view text);

// What a listing shows of a file: read and checked like read_tv_text (the
// same files fail, with the same errors), but the steps are only counted.
struct TvSummary {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::uint32_t step_count = 0;

    bool operator==(const TvSummary&) const = default;
};
Result<TvSummary> read_tv_summary(std::string_view text);

// The title a step without one gets, from its type: the step catalogue's, which
// the caller passes in (the vault knows no step types). Null: the type itself.
using StepTitleFn = std::string (*)(std::string_view type);

// The Shortcut of a file read in `category`: generated id when the file has none,
// default icon and colour, `titles` for untitled steps, positional step ids.
Shortcut shortcut_from_tv(TvShortcut tv, const std::string& category, StepTitleFn titles);
// The same id, texts and count as shortcut_from_tv gives for the whole file.
ShortcutSummary summary_from_tv(TvSummary tv, const std::string& category);

// nullopt when the text is not a valid shortcut file.
std::optional<Shortcut> parse_tv_text(std::string_view text, const std::string& category, StepTitleFn titles);
// nullopt when the file cannot be read or is not a valid shortcut file.
std::optional<Shortcut> parse_tv_file(const std::string& path, const std::string& category, StepTitleFn titles);

// The text of the shortcut file `name` in the folder open as `dir_fd`: only a
// regular file, never more than kMaxTvFileSize bytes. With `stamp`, the file's
// stamp as read_regular_file_at gives it.
Result<std::string> read_tv_file_at(int dir_fd, const char* name, std::optional<FileStamp>* stamp = nullptr);

}  // namespace tavrin
