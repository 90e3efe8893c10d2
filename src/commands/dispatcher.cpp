#include "commands/dispatcher.h"

namespace tavrin {

bool invoke_handler(AppState&, Host&, std::string_view, const nlohmann::json&, const Responder&) {
    return false;
}

}  // namespace tavrin
