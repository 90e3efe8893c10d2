/*
 * Runs the shell, file and desktop step types through a constant handler table that
 * run_system_step searches by type, turning any exception a handler throws into that step's error.
 * Each handler reads its filled value or parameters from the StepContext and resolves relative
 * paths against the vault folder. Processes, the clipboard and the default application are reached
 * only through ctx.services. run-shell-command and list-folder also store their text as the run's
 * current output, which save-file writes when it is given no content.
 */
#include "engine/system_steps.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>

#include <dirent.h>
#include <sys/stat.h>

#include "core/dir_entries.h"
#include "core/fs.h"
#include "core/sys_error.h"
#include "core/utf8.h"
#include "engine/desktop.h"
#include "engine/placeholders.h"
#include "engine/process.h"
#include "engine/shell_fill.h"

namespace tavrin {
namespace {

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Seconds used when timeoutSeconds is absent or unreadable; kMaxTimeout caps any value that is
// read.
constexpr std::uint64_t kDefaultTimeout = 30;
constexpr std::size_t kMaxErrorDetail = 64 * 1024;  // bytes of a failing command's text in its message
constexpr std::uint64_t kMaxTimeout = 300;

// Reads timeoutSeconds as a whole count of seconds after trimming and one optional '+': " +45 "
// gives 45, "0" rises to 1 and "900" falls to 300, while "-3", "12s", "" or a number too large for
// 64 bits all give the default 30.
std::uint64_t parse_timeout(const std::optional<std::string>& param) {
    if (!param) return kDefaultTimeout;
    std::string_view t = trim_white_space(*param);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.front() < '0' || t.front() > '9') return kDefaultTimeout;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return kDefaultTimeout;
    return std::clamp<std::uint64_t>(v, 1, kMaxTimeout);
}

// Builds the message for a command that did not exit with status 0. A timeout names the limit in
// seconds. Otherwise the detail is standard error with trailing white space removed, or standard
// output when standard error is empty, and the cut flag follows whichever stream was used.
std::string run_error(const CaptureOutcome& r, std::uint64_t limit) {
    using K = CaptureOutcome::Kind;
    switch (r.kind) {
        case K::TimedOut: return "command timed out after " + std::to_string(limit) + "s";
        case K::Exited:
        case K::Signaled: break;
    }
    std::string out = lossy_utf8(r.out);
    std::string err = lossy_utf8(r.err_text);
    std::string_view detail = trim_white_space_end(err);
    bool cut = r.err_cut;
    if (detail.empty()) {
        detail = trim_white_space_end(out);
        cut = r.out_cut;
    }
    // An error text is a message, not a stream: it is kept short, and says so.
    if (detail.size() > kMaxErrorDetail) {
        std::size_t end = kMaxErrorDetail;
        while (end > 0 && (static_cast<unsigned char>(detail[end]) & 0xC0) == 0x80) --end;
        detail = detail.substr(0, end);
        cut = true;
    }
    // A killed process has no exit code, so the word signal takes its place in the message.
    std::string status = r.kind == K::Signaled ? std::string("signal") : std::to_string(r.code);
    return "command exited with status " + status + ": " + std::string(detail) + (cut ? "... (cut)" : "");
}

// ---- steps --------------------------------------------------------------------

StepResult run_shell_command(StepContext& ctx) {
    const auto& step = ctx.step;
    const std::size_t fill_limit = ctx.services.run_output_budget;
    auto param = [&](std::string_view key) { return step_param(step, ctx.state, key, fill_limit); };
    std::string command;
    std::vector<std::string> env;
    // Blankness is judged on the plainly filled text, as for every parameter.
    // A value written as a command template gets the same care as the
    // parameter; blank or "Shortcut Input", it stands for the input.
    const std::string* template_text = nullptr;
    // A present command parameter wins over the step value; its raw template is kept so the
    // command can be filled again below.
    if (auto plain = param("command")) {
        command = std::move(*plain);
        template_text = &step.params.at("command");
    } else {
        // Without the parameter, the value resolved as input is the command; only a value that is
        // neither blank nor the literal Shortcut Input counts as a template.
        command = resolve_input(ctx.value, ctx.state);
        std::string_view raw = trim_white_space(step.value);
        if (!raw.empty() && raw != "Shortcut Input") template_text = &step.value;
    }
    // A template is filled again by fill_shell_command: its text replaces the plainly filled
    // command and its env entries go to the child. A command that came out blank skips this and
    // fails just below.
    if (template_text != nullptr && !is_blank(command)) {
        auto filled = fill_shell_command(*template_text, ctx.state, fill_limit);
        if (!filled) return step_error(step, filled.error());
        command = std::move(filled->text);
        env = std::move(filled->env);
    }
    if (is_blank(command)) return step_error(step, "command is empty");
    // The +1 counts the terminating zero byte of the argument string handed to sh -c.
    if (command.size() + 1 > kMaxExecString)
        return step_error(step, "the command is larger than 128 KiB, the most one argument may hold");

    std::string cwd = ctx.vault_dir;
    if (auto wd = param("workingDirectory")) cwd = resolve_vault_path(ctx.vault_dir, *wd);
    // When stat fails for any reason the working folder is created with its parents, and
    // make_dirs' error becomes the step's.
    struct stat st {};
    if (::stat(cwd.c_str(), &st) != 0) {
        if (auto made = make_dirs(cwd, 0777); !made) {
            return step_error(step, "failed to create working directory: " + made.error());
        }
    }

    std::uint64_t limit = parse_timeout(param("timeoutSeconds"));
    const ShellStepLimits& limits = ctx.services.shell;
    CaptureRequest req;
    req.program = "sh";
    req.args = {"-c", command};
    req.cwd = cwd;
    req.extra_env = std::move(env);
    // The timeout in units of limits.second: 30 with the default 1000 ms unit gives a 30000 ms
    // limit.
    req.time_limit = limits.second * static_cast<std::int64_t>(limit);
    req.poll_interval = limits.poll;
    req.max_output = limits.max_output;
    auto ran = ctx.services.run_process(req);
    if (!ran) return step_error(step, ran.error());
    const CaptureOutcome& r = *ran;
    // A timeout, a signal or any nonzero status fails the step, even when output was captured.
    if (r.kind != CaptureOutcome::Kind::Exited || r.code != 0) return step_error(step, run_error(r, limit));
    // Output that reached max_output is rejected as a whole rather than returned in part, even
    // after a clean exit.
    if (r.out_cut) {
        const std::size_t max = limits.max_output;
        return step_error(step, "command output is larger than " + size_text(max));
    }

    std::string out = lossy_utf8(r.out);
    // Drops trailing white space, so the usual final newline is gone: "a\nb\n" becomes "a\nb".
    out.resize(trim_white_space_end(out).size());
    ctx.state.output = out;
    return step_ok(step, std::move(out));
}

// Writes the parameter when it is nonempty, else the run's current output, else an empty file. The
// result is the display form of the resolved path, not the content.
StepResult save_file(StepContext& ctx) {
    if (is_blank(ctx.value)) return step_error(ctx.step, "file path is empty");
    std::string path = resolve_vault_path(ctx.vault_dir, ctx.value);
    std::string content;
    if (ctx.parameter && !ctx.parameter->empty()) {
        content = *ctx.parameter;
    } else if (ctx.state.output) {
        content = *ctx.state.output;
    }
    if (auto written = write_text_file(path, content); !written) return step_error(ctx.step, written.error());
    return step_ok(ctx.step, display_path(path));
}

// The sorted listing, one name per line, becomes the run's output as well as the step result.
StepResult list_folder(StepContext& ctx) {
    if (is_blank(ctx.value)) return step_error(ctx.step, "folder path is empty");
    auto listed = list_folder_entries(resolve_vault_path(ctx.vault_dir, ctx.value));
    if (!listed) return step_error(ctx.step, listed.error());
    ctx.state.output = *listed;
    return step_ok(ctx.step, std::move(*listed));
}

StepResult create_folder(StepContext& ctx) {
    if (is_blank(ctx.value)) return step_error(ctx.step, "folder path is empty");
    std::string path = resolve_vault_path(ctx.vault_dir, ctx.value);
    if (auto made = make_dirs(path, 0777); !made) {
        return step_error(ctx.step, "failed to create folder: " + made.error());
    }
    return step_ok(ctx.step, display_path(path));
}

// The input goes unchanged to the default application, and the step's result echoes it.
StepResult open_url(StepContext& ctx) {
    std::string input = resolve_input(ctx.value, ctx.state);
    if (is_blank(input)) return step_error(ctx.step, "url is empty");
    if (auto opened = open_with_default_app(ctx.services, input); !opened) return step_error(ctx.step, opened.error());
    return step_ok(ctx.step, std::move(input));
}

// Builds a mailto link. To is required, subject falls back to a nonblank step value and body to a
// nonblank parameter. Each part present is percent-encoded and appended, subject first, after ?
// and then &.
StepResult send_email(StepContext& ctx) {
    auto to = step_param(ctx.step, ctx.state, "to", ctx.services.run_output_budget);
    if (!to) return step_error(ctx.step, "recipient email address is required (fill the 'To' field)");
    auto subject = step_param(ctx.step, ctx.state, "subject", ctx.services.run_output_budget);
    if (!subject && !is_blank(ctx.value)) subject = ctx.value;
    auto body = step_param(ctx.step, ctx.state, "body", ctx.services.run_output_budget);
    if (!body && ctx.parameter && !is_blank(*ctx.parameter)) body = ctx.parameter;

    std::string address(trim_white_space(*to));
    // The address keeps @, + and , as they are; anything else outside the unreserved set is
    // escaped, so a space becomes %20.
    std::string link = "mailto:" + percent_encode(address, "@+,");
    std::vector<std::string> parts;
    if (subject) parts.push_back("subject=" + percent_encode(*subject));
    if (body) parts.push_back("body=" + percent_encode(*body));
    for (std::size_t i = 0; i < parts.size(); ++i) link += (i == 0 ? "?" : "&") + parts[i];
    if (auto opened = open_with_default_app(ctx.services, link); !opened) return step_error(ctx.step, opened.error());
    return step_ok(ctx.step, "composing email to " + address);
}

// Copies the input even when it is empty; the copied text is the step result, and this handler
// does not set the run's output.
StepResult copy_clipboard(StepContext& ctx) {
    std::string input = resolve_input(ctx.value, ctx.state);
    if (auto copied = copy_to_clipboard(ctx.services, input); !copied) return step_error(ctx.step, copied.error());
    return step_ok(ctx.step, std::move(input));
}

}  // namespace

// A path such as ~/x has no leading slash, so it is joined onto the vault folder too.
std::string resolve_vault_path(const std::string& vault_dir, const std::string& path) {
    return path.starts_with('/') ? path : join_path(vault_dir, path);
}

// Only the text before the last slash is created as folders: "/a" gives "/" and a bare name
// creates none. Both failures keep the underlying errno in the returned status.
Status write_text_file(const std::string& path, std::string_view text) {
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        std::string parent = path.substr(0, slash);
        if (parent.empty()) parent = "/";
        if (auto made = make_dirs(parent, 0777); !made)
            return fail("failed to create parent dir: " + made.error(), made.error_errno());
    }
    if (auto wrote = write_file(path, text, 0666); !wrote)
        return fail("failed to write file: " + wrote.error(), wrote.error_errno());
    return {};
}

Result<std::string> list_folder_entries(const std::string& path) {
    // A zero byte would end the C string early and open a shorter path, so such a path is refused
    // with EINVAL's text.
    if (path.find('\0') != std::string::npos) return fail("failed to read folder: " + sys_error_text(EINVAL));
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail("failed to read folder: " + sys_error_text(errno));
    std::vector<std::string> names;
    const Status read = visit_dir_entries(dir, [&](const dirent& e) { names.push_back(lossy_utf8(e.d_name)); });
    ::closedir(dir);
    if (!read) return fail("failed to read entry: " + sys_error_text(read.error_errno()));
    // Byte order, so "B" sorts before "a".
    std::sort(names.begin(), names.end());
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) joined += '\n';
        joined += names[i];
    }
    return joined;
}

// Encodes byte by byte in upper-case hex. keep only admits ASCII bytes, so the two UTF-8 bytes of
// "é" always become "%C3%A9".
std::string percent_encode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                     b == '.' || b == '_' || b == '~' || (b < 0x80 && keep.find(ch) != std::string_view::npos);
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

std::span<const StepHandler> system_step_handlers() {
    // Static storage, so the returned span stays valid for the life of the process.
    static constexpr StepHandler handlers[] = {
        {"run-shell-command", run_shell_command}, {"save-file", save_file}, {"list-folder", list_folder},
        {"create-folder", create_folder},         {"open-url", open_url},   {"send-email", send_email},
        {"copy-clipboard", copy_clipboard},
    };
    return handlers;
}

// A fill that exceeds the run's budget reports its own message; any other exception is prefixed
// with failed to run step. A type outside the table yields nothing.
std::optional<StepResult> run_system_step(StepContext& ctx) {
    try {
        return run_from_table(system_step_handlers(), ctx);
    } catch (const FillTooLarge& e) {
        return step_error(ctx.step, e.what());
    } catch (const std::exception& e) {
        return step_error(ctx.step, std::string("failed to run step: ") + e.what());
    }
}

}  // namespace tavrin
