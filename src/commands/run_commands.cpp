/*
 * Commands that run a stored shortcut, one of its steps, or one step against a runtime state the
 * front end sends. Each looks the shortcut up inside AppState::with_shortcuts, loads the secure
 * variables from the config directory afresh for that run, and hands the steps to the engine with
 * the host's step services. Results go back as JSON text assembled around serialize_step_result.
 */
#include "commands/commands.h"
#include "engine/run_model.h"
#include "engine/step_services.h"
#include "vault/config_files.h"

namespace tavrin {

namespace {

// Linear search returning the first step with that id, or null; the pointer points into the held
// list and is valid only inside with_shortcuts.
const ShortcutStep* find_step(const Shortcut& s, const std::string& step_id) {
    for (const auto& step : s.steps)
        if (step.id == step_id) return &step;
    return nullptr;
}

// For example not_found("step", "a1") gives "step 'a1' not found".
std::string not_found(const char* what, const std::string& id) {
    return std::string(what) + " '" + id + "' not found";
}

Reply results_reply(const std::vector<StepResult>& results) {
    // Assembled by hand around each serialized result; an empty result vector gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i) out += ',';
        serialize_step_result(results[i], out);
    }
    out += ']';
    return reply_ok(std::move(out));
}

}  // namespace

// Each run holds the shortcut list for its whole length and uses the vault path
// the list was loaded from, so relative paths of a step resolve in that vault.
Reply cmd_run_shortcut_by_id(CommandEnv& env, const Args& args) {
    std::string id;
    if (auto e = args.string("id", id); !e) return reply_error(e.error());
    return env.state.with_shortcuts([&](const std::vector<Shortcut>& list, const std::string& vault) -> Reply {
        const Shortcut* s = find_shortcut_by_id(list, id);
        if (!s) return reply_error(not_found("shortcut", id));
        // The run is given a copy of the steps, not the entry in the held list.
        std::vector<ShortcutStep> steps = s->steps;
        auto results = run_shortcut(steps, list, vault, load_secure_variables(env.state.config_dir()),
                                    env.host.step_services());
        return results_reply(results);
    });
}

Reply cmd_run_shortcut_step_by_id(CommandEnv& env, const Args& args) {
    std::string id, step_id;
    if (auto e = args.string("id", id); !e) return reply_error(e.error());
    if (auto e = args.string("stepId", step_id); !e) return reply_error(e.error());
    return env.state.with_shortcuts([&](const std::vector<Shortcut>& list, const std::string& vault) -> Reply {
        const Shortcut* s = find_shortcut_by_id(list, id);
        if (!s) return reply_error(not_found("shortcut", id));
        const ShortcutStep* step = find_step(*s, step_id);
        if (!step) return reply_error(not_found("step", step_id));
        // The single step runs through run_shortcut like a whole shortcut, with the full list
        // still passed alongside.
        std::vector<ShortcutStep> one{*step};
        auto results = run_shortcut(one, list, vault, load_secure_variables(env.state.config_dir()),
                                    env.host.step_services());
        return results_reply(results);
    });
}

Reply cmd_run_shortcut_step_with_state(CommandEnv& env, const Args& args) {
    std::string id, step_id;
    // Filled from the call's runtimeState before the shortcut is looked up, so a malformed state
    // is refused without taking the list.
    RuntimeState state;
    if (auto e = args.string("id", id); !e) return reply_error(e.error());
    if (auto e = args.string("stepId", step_id); !e) return reply_error(e.error());
    if (auto e = args.read("runtimeState", [&](json::Reader& r) { return read_runtime_state(r, state); }); !e)
        return reply_error(e.error());
    return env.state.with_shortcuts([&](const std::vector<Shortcut>& list, const std::string& vault) -> Reply {
        const Shortcut* s = find_shortcut_by_id(list, id);
        if (!s) return reply_error(not_found("shortcut", id));
        const ShortcutStep* found = find_step(*s, step_id);
        if (!found) return reply_error(not_found("step", step_id));
        ShortcutStep step = *found;
        // Overwrites any secure variables the front end sent in runtimeState, so secret values
        // always come from the config directory.
        state.secureVariables = load_secure_variables(env.state.config_dir());

        // The front end holds the run: the step has no position of its own in it here.
        StepResult result = run_or_skip_step(step, 0, state, list, vault, 0, env.host.step_services());
        // The reply is {"result": step result, "state": state after the step}, so the front end
        // can carry the updated state into its next step.
        std::string out = "{\"result\":";
        serialize_step_result(result, out);
        out += ",\"state\":";
        out += json::dump(runtime_state_to_json(state));
        out += '}';
        return reply_ok(std::move(out));
    });
}

}  // namespace tavrin
