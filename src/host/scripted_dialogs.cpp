/*
 * Decides from environment lookups whether a file dialog is answered without being shown. The test
 * folder is used only behind the automation check, and the save dialog gets the proposed name
 * joined onto it.
 */
#include "host/scripted_dialogs.h"

namespace tavrin {

bool automation_requested(const EnvLookup& env) {
    const char* opt_in = env("TAVRIN_ALLOW_AUTOMATION");
    return opt_in && std::string_view(opt_in) == "1" && env("WEBKIT_INSPECTOR_SERVER");
}

std::optional<std::string> scripted_dialog_answer(const EnvLookup& env, bool save_dialog,
                                                  std::string_view proposed_name) {
    if (!automation_requested(env)) return std::nullopt;
    const char* dir = env("TAVRIN_TEST_DIALOG_DIR");
    if (!dir || dir[0] != '/') return std::nullopt;
    std::string answer = dir;
    if (!save_dialog) return answer;
    // Since dir[0] is '/', back() is safe; "/tmp/d" or "/tmp/d/" with "a.json" both give
    // "/tmp/d/a.json".
    if (answer.back() != '/') answer += '/';
    answer += proposed_name;
    return answer;
}

}  // namespace tavrin
