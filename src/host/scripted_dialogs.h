// End-to-end tests cannot drive GTK's file choosers. With automation enabled
// (TAVRIN_ALLOW_AUTOMATION=1 and a WebDriver attached), TAVRIN_TEST_DIALOG_DIR,
// an absolute folder, answers the back end's dialogs instead of showing them:
// the folder picker with that folder, the save dialog with the proposed file
// name inside it. Without the opt-in the variable is ignored.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

using EnvLookup = std::function<const char*(const char*)>;

// The opt-in and an attached driver (WebKitWebDriver sets WEBKIT_INSPECTOR_SERVER).
bool automation_requested(const EnvLookup& env);

// nullopt: show the real dialog. Otherwise the dialog's answer.
std::optional<std::string> scripted_dialog_answer(const EnvLookup& env, bool save_dialog,
                                                  std::string_view proposed_name);

}  // namespace tavrin
