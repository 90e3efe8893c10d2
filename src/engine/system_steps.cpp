#include "engine/system_steps.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <map>

#include <dirent.h>
#include <sys/stat.h>

#include "core/fs.h"
#include "core/sys_error.h"
#include "core/utf8.h"
#include "engine/clipboard.h"
#include "engine/placeholders.h"
#include "engine/process.h"
#include "engine/step_context.h"

namespace tavrin {
namespace {

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

constexpr std::uint64_t kDefaultTimeout = 30;
constexpr std::size_t kMaxErrorDetail = 64 * 1024;  // bytes of a failing command's text in its message
constexpr std::uint64_t kMaxTimeout = 300;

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

// ---- shell-safe filling -------------------------------------------------------

// Param is "${...}", Arith is "$((...))".
enum class Ctx { Unquoted, Single, Double, Backtick, Subshell, Param, Arith };

struct Frame {
    Frame(Ctx c) : ctx(c) {}  // NOLINT(google-explicit-constructor): frames are pushed as {Ctx::...}
    Ctx ctx;
    int parens = 0;          // open "(" inside a "$(" or "$((" frame
    std::vector<int> cases;  // open "case" of a "$(" frame, by `parens` at its start
};

bool word_start(const std::string& out) {
    if (out.empty()) return true;
    char p = out.back();
    return p == ' ' || p == '\t' || p == '\n' || p == ';' || p == '&' || p == '|' || p == '(' || p == ')';
}

// The value a placeholder at text[pos] stands for, and its length.
const std::string* find_placeholder(std::string_view text, std::size_t pos, const RuntimeState& state,
                                    const std::string& empty, std::size_t& length) {
    std::size_t close = text.find('}', pos + 1);
    if (close == std::string_view::npos) return nullptr;
    std::string key(text.substr(pos + 1, close - pos - 1));
    length = close - pos + 1;
    if (key == "input") return state.output ? &*state.output : &empty;
    if (key.starts_with("step:")) {
        auto it = state.stepOutputs.find(key.substr(5));
        if (it != state.stepOutputs.end()) return &it->second;
    }
    auto it = state.variables.find(key);
    if (it != state.variables.end()) return &it->second;
    return nullptr;
}

struct Heredoc {
    std::string delimiter;
    bool quoted = false;      // <<'EOF': the body is never expanded
    bool strip_tabs = false;  // <<-EOF
    bool substitution = false;  // an expanded body that has opened "$(", "${" or "`"
};

bool ends_heredoc(std::string_view line, const Heredoc& doc) {
    if (doc.strip_tabs) {
        while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
    }
    return line == doc.delimiter;
}

// Reads the delimiter word after "<<" or "<<-" at text[pos]; pos ends past it.
Heredoc read_heredoc_word(std::string_view text, std::size_t& pos) {
    Heredoc doc;
    if (pos < text.size() && text[pos] == '-') {
        doc.strip_tabs = true;
        ++pos;
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' ||
            c == '(' || c == ')')
            break;
        if (c == '\'' || c == '"') {
            doc.quoted = true;
            std::size_t close = text.find(c, pos + 1);
            if (close == std::string_view::npos) close = text.size();
            doc.delimiter += text.substr(pos + 1, close - pos - 1);
            pos = std::min(close + 1, text.size());
            continue;
        }
        if (c == '\\' && pos + 1 < text.size()) {
            doc.quoted = true;
            doc.delimiter += text[pos + 1];
            pos += 2;
            continue;
        }
        doc.delimiter += c;
        ++pos;
    }
    return doc;
}

std::string run_error(const CaptureOutcome& r, std::uint64_t limit) {
    using K = CaptureOutcome::Kind;
    switch (r.kind) {
        case K::SpawnFailed: return "failed to run command: " + sys_error_text(r.err);
        case K::WaitFailed: return "failed to wait on command: " + sys_error_text(r.err);
        case K::ReadFailed: return "failed to read command output: " + sys_error_text(r.err);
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
    std::string status = r.kind == K::Signaled ? std::string("signal") : std::to_string(r.code);
    return "command exited with status " + status + ": " + std::string(detail) +
           (cut ? "... (cut)" : "");
}

// ---- steps --------------------------------------------------------------------

StepResult run_shell_command(StepContext& ctx) {
    const auto& step = ctx.step;
    std::string command;
    std::vector<std::string> env;
    // Blankness is judged on the plainly filled text, as for every parameter.
    if (step_param(step, ctx.state, "command")) {
        ShellCommand filled = interpolate_shell(step.params.at("command"), ctx.state);
        if (filled.error) return step_error_message(step, std::move(*filled.error));
        command = std::move(filled.text);
        env = std::move(filled.env);
    } else {
        command = resolve_input(ctx.value, ctx.state);
        // A value written as a command template gets the same care; a value that
        // stands for the input as a whole (blank, "Shortcut Input" or one
        // placeholder) makes that text the command, and running it is the job.
        std::string_view raw = trim_white_space(step.value);
        bool whole_input = raw.empty() || raw == "Shortcut Input" ||
                           (raw.front() == '{' && raw.find('}') == raw.size() - 1);
        if (!whole_input && !is_blank(command)) {
            ShellCommand filled = interpolate_shell(step.value, ctx.state);
            if (filled.error) return step_error_message(step, std::move(*filled.error));
            command = std::move(filled.text);
            env = std::move(filled.env);
        }
    }
    if (is_blank(command)) return step_error(step, "command is empty");

    std::string cwd = ctx.vault_dir;
    if (auto wd = step_param(step, ctx.state, "workingDirectory")) cwd = resolve_vault_path(ctx.vault_dir, *wd);
    struct stat st {};
    if (::stat(cwd.c_str(), &st) != 0) {
        if (int err = make_dirs(cwd, 0777)) {
            return step_error_message(step, "failed to create working directory: " + sys_error_text(err));
        }
    }

    std::uint64_t limit = parse_timeout(step_param(step, ctx.state, "timeoutSeconds"));
    const ShellStepLimits& limits = ctx.services.shell;
    CaptureRequest req;
    req.program = "sh";
    req.args = {"-c", command};
    req.cwd = cwd;
    req.extra_env = std::move(env);
    req.time_limit = limits.second * static_cast<std::int64_t>(limit);
    req.poll_interval = limits.poll;
    req.max_output = limits.max_output;
    CaptureOutcome r = ctx.services.run_process(req);
    if (r.kind != CaptureOutcome::Kind::Exited || r.code != 0) return step_error_message(step, run_error(r, limit));
    if (r.out_cut) {
        const std::size_t max = limits.max_output;
        return step_error_message(step, "command output is larger than " +
                                            (max % (1u << 20) == 0 ? std::to_string(max >> 20) + " MiB"
                                                                   : std::to_string(max) + " bytes"));
    }

    std::string out = lossy_utf8(r.out);
    out.resize(trim_white_space_end(out).size());
    ctx.state.output = out;
    return step_ok(step, std::move(out));
}

StepResult save_file(StepContext& ctx) {
    if (is_blank(ctx.value)) return step_error(ctx.step, "file path is empty");
    std::string path = resolve_vault_path(ctx.vault_dir, ctx.value);
    std::string content;
    if (ctx.parameter && !ctx.parameter->empty()) {
        content = *ctx.parameter;
    } else if (ctx.state.output) {
        content = *ctx.state.output;
    }
    if (auto err = write_text_file(path, content)) return step_error_message(ctx.step, std::move(*err));
    return step_ok(ctx.step, display_path(path));
}

StepResult list_folder(StepContext& ctx) {
    if (is_blank(ctx.value)) return step_error(ctx.step, "folder path is empty");
    auto listed = list_folder_entries(resolve_vault_path(ctx.vault_dir, ctx.value));
    if (!listed) return step_error_message(ctx.step, listed.error());
    ctx.state.output = *listed;
    return step_ok(ctx.step, std::move(*listed));
}

StepResult create_folder(StepContext& ctx) {
    if (is_blank(ctx.value)) return step_error(ctx.step, "folder path is empty");
    std::string path = resolve_vault_path(ctx.vault_dir, ctx.value);
    if (int err = make_dirs(path, 0777)) {
        return step_error_message(ctx.step, "failed to create folder: " + sys_error_text(err));
    }
    return step_ok(ctx.step, display_path(path));
}

StepResult open_url(StepContext& ctx) {
    std::string input = resolve_input(ctx.value, ctx.state);
    if (is_blank(input)) return step_error(ctx.step, "url is empty");
    if (auto err = open_with_default_app(ctx.services, input)) return step_error_message(ctx.step, std::move(*err));
    return step_ok(ctx.step, std::move(input));
}

StepResult send_email(StepContext& ctx) {
    auto to = step_param(ctx.step, ctx.state, "to");
    if (!to) return step_error(ctx.step, "recipient email address is required (fill the 'To' field)");
    auto subject = step_param(ctx.step, ctx.state, "subject");
    if (!subject && !is_blank(ctx.value)) subject = ctx.value;
    auto body = step_param(ctx.step, ctx.state, "body");
    if (!body && ctx.parameter && !is_blank(*ctx.parameter)) body = ctx.parameter;

    std::string address(trim_white_space(*to));
    std::string link = "mailto:" + percent_encode(address, "@+,");
    std::vector<std::string> parts;
    if (subject) parts.push_back("subject=" + percent_encode(*subject));
    if (body) parts.push_back("body=" + percent_encode(*body));
    for (std::size_t i = 0; i < parts.size(); ++i) link += (i == 0 ? "?" : "&") + parts[i];
    if (auto err = open_with_default_app(ctx.services, link)) return step_error_message(ctx.step, std::move(*err));
    return step_ok(ctx.step, "composing email to " + address);
}

StepResult copy_clipboard(StepContext& ctx) {
    std::string input = resolve_input(ctx.value, ctx.state);
    if (auto err = copy_to_clipboard(ctx.services, input)) return step_error_message(ctx.step, std::move(*err));
    return step_ok(ctx.step, std::move(input));
}

}  // namespace

ShellCommand interpolate_shell(std::string_view text, const RuntimeState& state) {
    ShellCommand result;
    std::map<std::string, std::string> names;  // value -> variable name
    const std::string empty;
    std::vector<Frame> stack{{Ctx::Unquoted}};
    bool comment = false;
    std::vector<Heredoc> pending;  // here-documents whose bodies start at the next line
    bool in_body = false;          // reading the body of pending.front()
    std::string& out = result.text;
    // Set once the command uses syntax whose quoting this filler does not follow
    // with certainty; from there on a placeholder fails the step.
    std::string unsure;

    auto reference = [&](const std::string& value) {
        auto [it, fresh] = names.try_emplace(value, "TAVRIN_ARG_" + std::to_string(names.size() + 1));
        if (fresh) result.env.push_back(it->second + "=" + value);
        return it->second;
    };
    auto refuse = [&](std::string_view placeholder, std::string_view why) {
        result.error = "cannot fill " + std::string(placeholder) + " safely: " + std::string(why);
    };
    auto doubt = [&](const char* why) {
        if (unsure.empty()) unsure = why;
    };
    // Whether a keyword at the end of `out` would start a command.
    auto command_position = [&]() {
        std::size_t k = out.size();
        while (k > 0 && (out[k - 1] == ' ' || out[k - 1] == '\t')) --k;
        if (k == 0) return true;
        char p = out[k - 1];
        if (p == ';' || p == '&' || p == '|' || p == '(' || p == ')' || p == '\n') return true;
        std::size_t w = k;
        while (w > 0 && out[w - 1] != ' ' && out[w - 1] != '\t' && out[w - 1] != '\n' && out[w - 1] != ';') --w;
        static const char* const kLeading[] = {"then", "do", "else", "elif", "if", "while", "until", "!", "{"};
        std::string_view word(out.data() + w, k - w);
        return std::any_of(std::begin(kLeading), std::end(kLeading), [&](const char* r) { return word == r; });
    };

    // One line of a here-document body. An expanded body takes "${NAME}"; a
    // quoted one takes the value itself, unless that would end the body early.
    // Sets result.error and returns nothing when a placeholder cannot be placed.
    auto body_line = [&](std::string_view line, Heredoc& doc, bool literal) -> std::optional<std::string> {
        std::string filled;
        for (std::size_t j = 0; j < line.size();) {
            std::size_t len = 0;
            const std::string* value = line[j] == '{' ? find_placeholder(line, j, state, empty, len) : nullptr;
            if (value == nullptr) {
                // Inside a substitution of an expanded body the value would be
                // split and globbed, and this filler does not follow one there.
                if (!doc.quoted && (line[j] == '`' || (line[j] == '$' && j + 1 < line.size() &&
                                                       (line[j + 1] == '(' || line[j + 1] == '{'))))
                    doc.substitution = true;
                filled += line[j++];
                continue;
            }
            std::string_view placeholder = line.substr(j, len);
            if (!unsure.empty()) return refuse(placeholder, unsure), std::nullopt;
            if (!literal && doc.substitution)
                return refuse(placeholder, "it stands in a here-document that holds a substitution"), std::nullopt;
            if (!literal && !filled.empty() && filled.back() == '$')
                return refuse(placeholder, "it follows a \"$\""), std::nullopt;
            filled += literal ? *value : "${" + reference(*value) + "}";
            j += len;
        }
        if (literal) {
            std::size_t start = 0;
            for (;;) {
                std::size_t nl = filled.find('\n', start);
                if (ends_heredoc(std::string_view(filled).substr(start, nl - start), doc)) return std::nullopt;
                if (nl == std::string::npos) break;
                start = nl + 1;
            }
        }
        return filled;
    };

    for (std::size_t i = 0; i < text.size();) {
        if (result.error) return result;
        if (in_body) {
            Heredoc& doc = pending.front();
            std::size_t nl = text.find('\n', i);
            std::string_view line = text.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
            if (ends_heredoc(line, doc)) {
                out += line;
                pending.erase(pending.begin());
                in_body = !pending.empty();
            } else if (auto literal = doc.quoted ? body_line(line, doc, true) : std::nullopt) {
                out += *literal;
            } else if (auto expanded = result.error ? std::nullopt : body_line(line, doc, false)) {
                out += *expanded;
            } else {
                return result;
            }
            if (nl == std::string_view::npos) break;
            out += '\n';
            i = nl + 1;
            continue;
        }
        char c = text[i];
        Frame& frame = stack.back();
        Ctx top = frame.ctx;
        if (c == '{') {
            std::size_t len = 0;
            if (const std::string* value = find_placeholder(text, i, state, empty, len)) {
                std::string_view placeholder = text.substr(i, len);
                if (!unsure.empty()) return refuse(placeholder, unsure), result;
                // What a substitution inside these yields is read again as a
                // pattern or as arithmetic.
                auto inside = [&](Ctx k) {
                    return std::any_of(stack.begin(), stack.end(), [k](const Frame& f) { return f.ctx == k; });
                };
                if (inside(Ctx::Param)) return refuse(placeholder, "it stands inside \"${...}\""), result;
                if (inside(Ctx::Arith)) return refuse(placeholder, "it stands inside \"$((...))\""), result;
                if (top != Ctx::Single && !out.empty() && out.back() == '$')
                    return refuse(placeholder, "it follows a \"$\""), result;
                std::string name = reference(*value);
                // The expansion is never parsed again, whatever the value holds;
                // the quotes only keep it one word.
                if (top == Ctx::Double) {
                    out += "${" + name + "}";
                } else if (top == Ctx::Single) {
                    out += "'\"${" + name + "}\"'";
                } else {
                    out += "\"${" + name + "}\"";
                }
                i += len;
                continue;
            }
        }
        const bool command_frame = top == Ctx::Unquoted || top == Ctx::Backtick || top == Ctx::Subshell;
        if (comment || (c == '\n' && command_frame)) {
            if (c == '\n') {
                comment = false;
                in_body = !pending.empty();
            }
            out += c;
            ++i;
            continue;
        }
        if (top == Ctx::Single) {
            if (c == '\'') stack.pop_back();
            out += c;
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < text.size()) {
            // Escaped backquotes nest substitutions inside backquotes.
            if (text[i + 1] == '`' &&
                std::any_of(stack.begin(), stack.end(), [](const Frame& f) { return f.ctx == Ctx::Backtick; }))
                doubt("backquotes nest inside backquotes");
            out += text.substr(i, 2);
            i += 2;
            continue;
        }
        if (c == '$' && i + 1 < text.size()) {
            char n = text[i + 1];
            // "$((" is arithmetic, "$(" a command substitution, "${" a parameter
            // expansion, inside double quotes as outside them.
            if (n == '(' && i + 2 < text.size() && text[i + 2] == '(') {
                stack.push_back({Ctx::Arith});
                out += "$((";
                i += 3;
                continue;
            }
            if (n == '(') {
                stack.push_back({Ctx::Subshell});
                out += "$(";
                i += 2;
                continue;
            }
            if (n == '{') {
                std::size_t len = 0;
                if (find_placeholder(text, i + 1, state, empty, len))
                    return refuse(text.substr(i + 1, len), unsure.empty() ? "it follows a \"$\"" : unsure), result;
                stack.push_back({Ctx::Param});
                out += "${";
                i += 2;
                continue;
            }
            if (top != Ctx::Double && (n == '\'' || n == '[')) doubt("\"$'\" and \"$[\" differ between shells");
        }
        if (top == Ctx::Double) {
            if (c == '"') {
                stack.pop_back();
            } else if (c == '`') {
                stack.push_back({Ctx::Backtick});
            }
            out += c;
            ++i;
            continue;
        }
        if (top == Ctx::Param) {
            if (c == '}') {
                stack.pop_back();
            } else if (c == '\'') {
                // Single quotes in a double-quoted "${...}" are read differently by
                // different shells.
                if (stack.size() >= 2 && stack[stack.size() - 2].ctx == Ctx::Double) {
                    doubt("quotes inside a quoted \"${...}\"");
                } else {
                    stack.push_back({Ctx::Single});
                }
            } else if (c == '"') {
                stack.push_back({Ctx::Double});
            } else if (c == '`') {
                stack.push_back({Ctx::Backtick});
            }
            out += c;
            ++i;
            continue;
        }
        if (top == Ctx::Arith) {
            if (c == '(') {
                ++frame.parens;
            } else if (c == ')') {
                if (frame.parens > 0) {
                    --frame.parens;
                } else if (i + 1 < text.size() && text[i + 1] == ')') {
                    stack.pop_back();
                    out += "))";
                    i += 2;
                    continue;
                } else {
                    doubt("a \"$((\" that is not arithmetic");
                    stack.pop_back();
                }
            } else if (c == '\'' || c == '"' || c == '`') {
                doubt("quotes inside \"$((...))\"");
            }
            out += c;
            ++i;
            continue;
        }
        // Unquoted, inside backticks or inside "$(".
        if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
            if (i + 2 < text.size() && text[i + 2] == '<') {
                doubt("\"<<<\" differs between shells");
                out += "<<<";
                i += 3;
                continue;
            }
            std::size_t end = i + 2;
            pending.push_back(read_heredoc_word(text, end));
            out += text.substr(i, end - i);
            i = end;
            continue;
        }
        if (c == '(' && i + 1 < text.size() && text[i + 1] == '(') doubt("\"((\" differs between shells");
        // In "$(", the ")" of a case pattern does not end the substitution.
        if (top == Ctx::Subshell && word_start(out) && i + 4 <= text.size() &&
            (text.compare(i, 4, "case") == 0 || text.compare(i, 4, "esac") == 0)) {
            char after = i + 4 < text.size() ? text[i + 4] : ' ';
            if (after == ' ' || after == '\t' || after == '\n' || after == ';' || after == '&' || after == '|' ||
                after == ')' || after == '(') {
                bool opens = text[i] == 'c';
                if (!command_position()) {
                    doubt("\"case\" or \"esac\" where it may not start a command");
                } else if (opens) {
                    frame.cases.push_back(frame.parens);
                } else if (!frame.cases.empty()) {
                    frame.cases.pop_back();
                } else {
                    doubt("an \"esac\" without its \"case\"");
                }
                out += text.substr(i, 4);
                i += 4;
                continue;
            }
        }
        if (c == '#' && word_start(out)) {
            comment = true;
        } else if (c == '\'') {
            stack.push_back({Ctx::Single});
        } else if (c == '"') {
            stack.push_back({Ctx::Double});
        } else if (c == '`') {
            if (top == Ctx::Backtick) {
                stack.pop_back();
            } else {
                stack.push_back({Ctx::Backtick});
            }
        } else if (c == '(' && top == Ctx::Subshell) {
            ++frame.parens;
        } else if (c == ')' && top == Ctx::Subshell) {
            if (!frame.cases.empty() && frame.parens == frame.cases.back()) {
                // the end of a case pattern
            } else if (frame.parens == 0) {
                stack.pop_back();
            } else {
                --frame.parens;
            }
        }
        out += c;
        ++i;
    }
    return result;
}

std::string resolve_vault_path(const std::string& vault_dir, const std::string& path) {
    if (path.starts_with('/')) return path;
    if (vault_dir.empty()) return path;
    if (vault_dir.ends_with('/')) return vault_dir + path;
    return vault_dir + "/" + path;
}

std::optional<std::string> write_text_file(const std::string& path, std::string_view text) {
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        std::string parent = path.substr(0, slash);
        if (parent.empty()) parent = "/";
        if (int err = make_dirs(parent, 0777)) return "failed to create parent dir: " + sys_error_text(err);
    }
    if (int err = write_file(path, text, 0666)) return "failed to write file: " + sys_error_text(err);
    return std::nullopt;
}

Result<std::string> list_folder_entries(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail("failed to read folder: " + sys_error_text(EINVAL));
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail("failed to read folder: " + sys_error_text(errno));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                int err = errno;
                ::closedir(dir);
                return fail("failed to read entry: " + sys_error_text(err));
            }
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.push_back(lossy_utf8(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) joined += '\n';
        joined += names[i];
    }
    return joined;
}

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

std::optional<std::string> open_with_default_app(const StepServices& services, const std::string& target) {
    WaitOutcome r = services.open(target);
    if (!r.started) return "failed to open '" + lossy_utf8(target) + "': " + sys_error_text(r.err);
    if (!r.exited_zero) return "failed to open '" + lossy_utf8(target) + "'";
    return std::nullopt;
}

std::optional<std::string> copy_to_clipboard(const StepServices& services, const std::string& text) {
    try {
        return services.clipboard->set_text(text);
    } catch (const std::exception& e) {
        return "clipboard unavailable: " + std::string(e.what());
    }
}

std::optional<StepResult> run_system_step(StepContext& ctx) {
    const std::string& type = ctx.step.type;
    StepResult (*run)(StepContext&) = nullptr;
    if (type == "run-shell-command") run = run_shell_command;
    else if (type == "save-file") run = save_file;
    else if (type == "list-folder") run = list_folder;
    else if (type == "create-folder") run = create_folder;
    else if (type == "open-url") run = open_url;
    else if (type == "send-email") run = send_email;
    else if (type == "copy-clipboard") run = copy_clipboard;
    if (run == nullptr) return std::nullopt;
    try {
        return run(ctx);
    } catch (const std::exception& e) {
        return step_error_message(ctx.step, std::string("failed to run step: ") + e.what());
    }
}

}  // namespace tavrin
