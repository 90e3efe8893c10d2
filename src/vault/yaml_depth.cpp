/*
 * Runs libyaml's event parser over the text only to measure how deeply collections nest. It stops
 * at the first collection beyond the limit, at a parse error or at the end of the stream.
 */
#include "vault/yaml_depth.h"

#include <yaml.h>

namespace tavrin {

// Each sequence or mapping start raises the depth and each end lowers it. With limit 2, "[[[1]]]"
// reaches depth 3 at the third start and returns true. Each event is freed right after its type is
// read, so breaking out of the loop leaks nothing.
bool nesting_exceeds(std::string_view text, int limit) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return false;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    int depth = 0;
    bool exceeds = false;
    for (;;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) break;
        const yaml_event_type_t type = event.type;
        yaml_event_delete(&event);
        if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) {
            if (++depth > limit) {
                exceeds = true;
                break;
            }
        } else if (type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) {
            --depth;
        } else if (type == YAML_STREAM_END_EVENT) {
            break;
        }
    }
    yaml_parser_delete(&parser);
    return exceeds;
}

}  // namespace tavrin
