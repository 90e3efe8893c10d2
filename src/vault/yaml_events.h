// A YAML 1.2 text as a stream of parse events, the layer under the ".tv"
// reader. Texts handed out stay valid until the next call to next().
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tavrin {

enum class YamlEventType {
    stream_start,
    stream_end,
    document_start,
    document_end,
    mapping_start,
    mapping_end,
    sequence_start,
    sequence_end,
    scalar,
    alias,
};

enum class YamlScalarStyle { plain, single_quoted, double_quoted, literal, folded };

struct YamlEvent {
    YamlEventType type = YamlEventType::stream_start;
    std::string_view text;    // scalar: its content; alias: the anchor it names
    std::string_view anchor;  // scalar or collection; empty when none
    std::string_view tag;     // resolved ("tag:yaml.org,2002:str"); empty when none
    YamlScalarStyle style = YamlScalarStyle::plain;
    bool flow = false;             // collection start: written in [] or {}
    bool explicit_marker = false;  // document start or end: written "---" or "..."
};

inline constexpr std::string_view kYamlStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kYamlNullTag = "tag:yaml.org,2002:null";

class YamlEvents {
public:
    // `text` must outlive the reader. A leading byte order mark is skipped.
    explicit YamlEvents(std::string_view text);
    ~YamlEvents();
    YamlEvents(const YamlEvents&) = delete;
    YamlEvents& operator=(const YamlEvents&) = delete;

    // The next event; false at the end of the stream (after stream_end) or on
    // the first syntax error, which error() then describes.
    bool next(YamlEvent& event);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
    std::string error_;
};

}  // namespace tavrin
