// kelvane-fbb from start to end. See fbb_adapter.h.
#include "adapter/fbb_adapter.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "adapter/fbb_conf.h"
#include "adapter/fbb_hook.h"
#include "adapter/files.h"
#include "adapter/import_side.h"
#include "adapter/invocation.h"
#include "adapter/kelvane_run.h"
#include "adapter/line_mode.h"
#include "adapter/refusal.h"
#include "adapter/reply.h"
#include "adapter/request.h"
#include "adapter/request_log.h"
#include "adapter/self_check.h"
#include "adapter/serving_user.h"
#include "adapter/settings.h"
#include "services/host.h"

namespace kelvane {

namespace {

// A request file is a few lines; anything longer is cut here.
constexpr std::size_t max_request_file = 1 << 16;

// In line mode standard error may be the user's own connection (a node
// program gives a command one pipe for its output and errors alike): what
// went wrong then goes to the system log, and to standard error only when
// that is not standard output. The user sees the short apology alone.
bool reasons_apart_from_user = false;

// To the BBS's log, which is the adapter's standard error.
void tell_bbs_log(const std::string& text) {
    if (reasons_apart_from_user) {
        host_system_log("kelvane-fbb", text);
        if (host_same_file(1, 2))
            return;
    }
    host_write_screen("kelvane-fbb: " + text + "\n");
}

// What one request came to.
struct Answer {
    std::vector<std::string> lines;  // the reply, or the apology
    std::size_t reply_lines = 0;     // of kelvane's reply (0 when none)
    std::size_t reply_bytes = 0;
    std::string status;
};

// Everything the paths share: the settings, who serves, the import file and
// the request log.
struct Context {
    AdapterSettings settings;
    std::string kelvane;
    // kelvane's own run, carried by the adapter (nullptr: none); used for
    // the kelvane beside the adapter
    ProgramEntry own_run = nullptr;
    bool run_in_process = false;
    ServingChoice serving;
    ImportSide import;
    std::string path_name;  // message, pg or line
    // Monotonic milliseconds, set at the start of the program and again for each typed line in
    // line mode, so that log_request can give the time of the one request.
    std::int64_t started = 0;
};

// Does nothing when no request log is set. A log that cannot be written is told to the BBS log and
// changes nothing for the caller.
void log_request(const Context& context, const std::string& caller, const std::string& request,
                 const Answer& answer) {
    const AdapterSettings& settings = context.settings;
    if (settings.request_log.empty())
        return;
    RequestLogEntry entry;
    entry.when = host_local_time();
    entry.caller = caller;
    entry.path = context.path_name;
    entry.request = request;
    entry.lines = answer.reply_lines;
    entry.bytes = answer.reply_bytes;
    entry.status = answer.status;
    // The served paths hand the reply over before they log, so this time covers the wait for the
    // lock, the run and the delivery.
    entry.milliseconds = host_monotonic_milliseconds() - context.started;
    // A relative log name lands in the spool directory; an absolute one is taken as it is.
    std::string path = path_in(settings.spool, settings.request_log);
    if (int code = append_request_log(path, entry))
        tell_bbs_log("the request log " + path + " cannot be written (" + error_text(code) + ")");
}

// The answer has no lines: the reason is for the request log, and each path decides for itself
// whether the user sees anything.
Answer refused(const std::string& reason) {
    Answer answer;
    answer.status = "refused: " + reason;
    return answer;
}

// Tells the sysop of a problem that needs the sysop: a message, sent at most
// once a day for the same problem (the import side remembers), where the
// import file and the sysop are known.
void tell_sysop(const Context& context, const std::string& title, const std::string& why,
                const std::string& problem, const std::string& see) {
    const AdapterSettings& known = context.settings;
    if (known.import_file.empty() || known.sysop.empty())
        return;
    std::string notice = import_message(
        known.sysop, "", title, {why + ", so requests to MOD get an apology:", problem, see});
    add_to_import(context.import, ImportKind::notice, notice);
}

// Whether kelvane found no KELVANE.CFG in the spool directory: it then says
// so on its screen and leaves no reply, whatever the request.
bool lacks_its_setup(const KelvaneRun& run) {
    return run.screen.find("Can't find setup file") != std::string::npos;
}

// What a run came to for the caller.
Answer answer_of(const KelvaneRun& run, const Context& context, const std::string& base,
                 const KelvaneRequest& request) {
    const AdapterSettings& settings = context.settings;
    Answer answer;
    answer.status = run_status(run, context.kelvane, settings.time_limit);
    if (run.outcome == RunOutcome::stopped) {
        answer.lines = {stopped_line()};
        return answer;
    }
    if (run.outcome == RunOutcome::served) {
        answer.lines = reply_lines(run.reply);
        answer.reply_lines = answer.lines.size();
        answer.reply_bytes = run.reply.size();
        if (answer.lines.empty())
            answer.status = "failed: kelvane left an empty reply";
        else
            answer.status = reply_outcome(answer.lines, run.screen) +
                            (run.cut ? ", cut at " + std::to_string(max_reply) + " bytes" : "");
    }
    if (run.outcome != RunOutcome::served || answer.lines.empty()) {
        // A run that served and left nothing (or no reply at all) met
        // something in the request itself; only a missing KELVANE.CFG, the
        // sysop's affair, leaves no reply for another reason. A reply file
        // that is not kelvane's own is no answer to the request at all.
        bool nothing_served = (run.outcome == RunOutcome::served ||
                               (run.outcome == RunOutcome::no_reply && run.code == ENOENT)) &&
                              !lacks_its_setup(run);
        answer.lines = nothing_served ? nothing_served_lines() : apology_lines();
        if (nothing_served)
            answer.status = empty_outcome(run.screen);
        tell_bbs_log(answer.status + " (" + base + ": " + request_line(request) + ")");
    }
    return answer;
}

// Whether a run failed in a way that only the sysop can mend: kelvane
// missing, failing before it could serve (status 255), finding no
// KELVANE.CFG in the spool directory, or a spool directory that cannot be
// used.
bool needs_the_sysop(const KelvaneRun& run) {
    return run.outcome == RunOutcome::not_started || run.outcome == RunOutcome::spool_fault ||
           (run.outcome == RunOutcome::bad_status && run.status == 255) ||
           (run.outcome == RunOutcome::no_reply && lacks_its_setup(run));
}

// Hands an answer to the caller: 0 or the host code of the failure, which
// deliver_answer adds to the answer's status.
using AnswerDelivery = std::function<int(Answer& answer)>;

// Serves one request of a caller through kelvane and delivers the answer
// while the caller's lock is held: a caller whose reply does not arrive
// keeps the pending part of the more file.
// In line mode, what the user types meanwhile is watched (`input`).
Answer serve(const Context& context, const std::string& base, const KelvaneRequest& request,
             const AnswerDelivery& deliver, InputWatch* input = nullptr) {
    const AdapterSettings& settings = context.settings;
    Answer answer;
    KelvaneProgram program(context.kelvane, context.run_in_process ? context.own_run : nullptr);
    run_kelvane(program, settings.spool, base, kelvane_arguments(base, request),
                settings.time_limit, input, [&](const KelvaneRun& run) {
                    answer = answer_of(run, context, base, request);
                    if (needs_the_sysop(run)) {
                        tell_sysop(context, "MOD: kelvane problem",
                                   "kelvane-fbb cannot serve requests through kelvane",
                                   answer.status, "See kelvane-fbb(1) and kelvane(1).");
                    }
                    return deliver(answer) == 0;
                });
    return answer;
}

// The status of a reply that did not reach a caller on the PG path or in
// line mode: the caller has gone.
int shown_or_disconnected(Answer& answer, bool shown) {
    if (shown)
        return 0;
    answer.status += "; the caller disconnected before the reply was sent";
    return EPIPE;
}

// What is known of the BBS when the settings file cannot be used: the
// settings it names, else fbb.conf.
AdapterSettings fallback_settings(const AdapterSettings& partial) {
    AdapterSettings settings = partial;
    std::string conf = fbb_conf_path(partial.fbb_conf, host_environment("FBBCONF"));
    // When fbb.conf cannot be read, the partial settings are returned as they came, and the import
    // file and sysop may still be empty.
    if (std::optional<BbsConfiguration> bbs = load_fbb_conf(conf))
        take_from_bbs(settings, *bbs);
    return settings;
}

// A problem that keeps every request from being served, in words for the
// sysop: what is wrong in general (`why`) and in particular (`problem`).
struct ServiceProblem {
    std::string why;
    std::string problem;  // empty: requests can be served
};

// Reports a problem that keeps every request from being served: the BBS's
// log, and the sysop unless `refusal` says the request is one MOD does not
// answer (from MOD itself, the BBS, a reply of MOD's): no loop ever tells
// the sysop anything.
void report_problem(const Context& context, const ServiceProblem& trouble,
                    const std::string& refusal) {
    tell_bbs_log("requests to MOD are not served: " + trouble.problem);
    if (refusal.empty()) {
        tell_sysop(context, "MOD: settings problem", trouble.why, trouble.problem,
                   "See kelvane-fbb(1) for the settings.");
    }
}

// Reads the settings into the context and chooses who serves; the problem
// that keeps requests from being served, not yet reported. The context then
// holds what is known of the BBS.
ServiceProblem service_problem(Context& context) {
    SettingsResult result = load_settings(settings_path(host_environment(settings_variable)));
    if (!result.problem.empty()) {
        context.settings = fallback_settings(result.settings);
        context.import.path = context.settings.import_file;
        return {"kelvane-fbb cannot use its settings file", result.problem};
    }
    context.settings = result.settings;
    context.import.path = context.settings.import_file;
    const std::string self = host_program_path();
    context.kelvane = find_kelvane(result.settings.kelvane, self, host_environment("PATH"));
    context.run_in_process = context.own_run != nullptr && is_own_kelvane(context.kelvane, self);
    context.serving =
        choose_serving_user(host_effective_user(), context.settings.user, context.settings.spool);
    return {"kelvane-fbb has no user to serve requests as", context.serving.problem};
}

// The refusal of a request of `call` on the PG path or in line mode.
std::string call_refusal(const Context& context, const std::string& call) {
    return refusal_reason(caller_base(call), "", context.settings.bbs_call);
}

// How the adapter started as root splits to serve.
enum class Split {
    // The serving side is a child; this process waits for it and appends a
    // fallback reply should the child hand over none. For the message path
    // and line mode, where the BBS must find the import file complete once
    // the adapter has ended.
    serving_child,
    // This process serves, and a child keeps root for the import file.
    // Every message it appends is answered before the serving side goes on,
    // and there is no fallback to append: the serving side ends without
    // waiting for it. For the PG path, whose reply goes to standard output,
    // so that the BBS waits for no second process to end, and the work stays
    // on the process the BBS started.
    serving_self,
};

// Runs `serve` as the serving user. Started as root, the adapter splits: the
// serving side takes on that user for good and does everything that
// touches the spool directory, and hands its messages to the side that
// stays as it was only to append them to the import file. `fallback` is
// what the caller gets should the serving side hand over no reply (none
// with Split::serving_self).
template <typename Serve>
void as_serving_user(Context& context, const std::string& fallback, Split split, Serve serve) {
    if (!context.serving.switch_user) {
        serve();
        return;
    }
    const int parent = host_process_id();
    int channel = -1;
    int pid = -1;
    if (int code = host_split_process(channel, pid)) {
        tell_bbs_log("requests to MOD are not served: no process to serve as " +
                     context.serving.user.name + " (" + error_text(code) + ")");
        if (!fallback.empty())
            add_to_import(context.import, ImportKind::reply, fallback);
        return;
    }
    const bool serving = split == Split::serving_self ? pid != 0 : pid == 0;
    if (serving) {
        const ServingUser& user = context.serving.user;
        // A serving child dies with the side that stays root; this process
        // is the BBS's own.
        int code = split == Split::serving_self
                       ? host_take_user(user.user, user.group, user.groups)
                       : host_become_user(user.user, user.group, user.groups, parent);
        if (code != 0) {
            tell_bbs_log("requests to MOD are not served: the user " + user.name +
                         " cannot be taken on (" + error_text(code) + ")");
        } else {
            context.import.channel = channel;
            serve();
        }
        host_close(channel);
        return;
    }
    take_import_messages(channel, context.import.path, fallback);
    host_close(channel);
    if (split == Split::serving_child) {
        int status = 0;
        host_wait_child(pid, status);
    }
}

// The caller's BBS for a reply: the message's origin unless that is this BBS.
std::string reply_at(const std::string& origin, const std::string& bbs_call) {
    // With bbs_call N0BBS, the origin "N0BBS.#TEST.XX.EU" gives first "N0BBS" and an empty result,
    // while an origin at another BBS is returned whole. An origin without a point is compared as
    // it stands.
    std::string first = origin.substr(0, origin.find('.'));
    return !bbs_call.empty() && first == bbs_call ? std::string() : origin;
}

int serve_message(Context& context, const std::string& request_file) {
    std::string bytes;
    bool cut = false;
    if (int code = read_whole_file(request_file, max_request_file, bytes, cut)) {
        tell_bbs_log("the request file " + request_file + " cannot be read (" + error_text(code) +
                     ")");
        return 0;
    }
    std::optional<MessageRequest> message = parse_request_file(bytes);
    if (!message) {
        // Not written by the BBS: whatever it is, it is not ours to delete.
        tell_bbs_log(request_file + " is not a request file of the BBS; it is left alone");
        return 0;
    }
    if (int code = host_remove_file(request_file)) {
        tell_bbs_log("the request file " + request_file + " cannot be deleted (" +
                     error_text(code) + ")");
    }
    const std::string request = request_text(*message);
    const ServiceProblem trouble = service_problem(context);
    const AdapterSettings& known = context.settings;
    // Who the reply goes to, and the reply base name that keeps the caller's
    // more file: a caller at another BBS has one of its own.
    const std::string to = caller_base(message->from);
    const std::string base = message_base(*message, known.bbs_call);
    const std::string refusal = refusal_reason(to, message->title, known.bbs_call);
    const std::string at = reply_at(message->origin, known.bbs_call);
    const KelvaneRequest words = parse_request(request);
    const std::string title = reply_title(request_line(words));
    const std::string apology = refusal.empty() && !known.import_file.empty()
                                    ? import_message(to, at, title, apology_lines())
                                    : std::string();

    if (!trouble.problem.empty()) {
        report_problem(context, trouble, refusal);
        if (!apology.empty())
            add_to_import(context.import, ImportKind::reply, apology);
        return 0;
    }
    as_serving_user(context, apology, Split::serving_child, [&] {
        if (!refusal.empty()) {
            log_request(context, message->from, request, refused(refusal));
            return;
        }
        if (known.import_file.empty()) {
            Answer answer;
            answer.status =
                "failed: no import file (set import, or fbb_conf to the BBS's fbb.conf)";
            tell_bbs_log(answer.status);
            log_request(context, message->from, request, answer);
            return;
        }
        Answer answer = serve(context, base, words, [&](Answer& answer) {
            int code = add_to_import(context.import, ImportKind::reply,
                                     import_message(to, at, title, answer.lines));
            if (code != 0) {
                answer.status += "; the reply cannot be added to the import file " +
                                 known.import_file + " (" + error_text(code) + ")";
                tell_bbs_log(answer.status);
            }
            return code;
        });
        log_request(context, message->from, request, answer);
    });
    return 0;
}

int serve_pg(Context& context, const std::string& call, const std::vector<std::string>& words) {
    const ServiceProblem trouble = service_problem(context);
    if (!trouble.problem.empty()) {
        report_problem(context, trouble, call_refusal(context, call));
        host_write(1, pg_output(apology_lines()));
        return 0;
    }
    as_serving_user(context, "", Split::serving_self, [&] {
        const std::string base = caller_base(call);
        const std::string request = joined_words(words);
        std::string refusal = refusal_reason(base, "", context.settings.bbs_call);
        if (!refusal.empty()) {
            log_request(context, call, request, refused(refusal));
            return;
        }
        Answer answer = serve(context, base, parse_request(request), [&](Answer& answer) {
            return shown_or_disconnected(answer, host_write(1, pg_output(answer.lines)) == 0);
        });
        log_request(context, call, request, answer);
    });
    return 0;
}

void serve_typed_lines(Context& context, const Invocation& call);

int serve_lines(Context& context, const Invocation& call) {
    const ServiceProblem trouble = service_problem(context);
    if (!trouble.problem.empty()) {
        report_problem(context, trouble, call_refusal(context, call.call));
        write_to_terminal(1, terminal_output(apology_lines(), call.line_end));
        return 0;
    }
    as_serving_user(context, "", Split::serving_child, [&] { serve_typed_lines(context, call); });
    return 0;
}

// The session of line mode, on the serving side.
void serve_typed_lines(Context& context, const Invocation& call) {
    const std::string base = caller_base(call.call);
    std::string refusal = refusal_reason(base, "", context.settings.bbs_call);
    if (!refusal.empty()) {
        log_request(context, call.call, "", refused(refusal));
        write_to_terminal(1, terminal_output(apology_lines(), call.line_end));
        return;
    }
    LineSession session{call.line_end, joined_words(call.words), call.once};
    run_line_session(session,
                     [&](const std::string& line, InputWatch& input, const LineShow& show) {
                         context.started = host_monotonic_milliseconds();
                         bool shown = true;
                         Answer answer = serve(
                             context, base, parse_request(line),
                             [&](Answer& answer) {
                                 shown = show(answer.lines);
                                 return shown_or_disconnected(answer, shown);
                             },
                             &input);
                         log_request(context, call.call, line, answer);
                         return shown;
                     });
}

}  // namespace

int run_fbb_adapter(int argc, const char* const* argv, const char* version,
                    ProgramEntry kelvane_run) {
    // A BBS's log that has lost its reader, a file size limit: failed
    // writes, never the end of the adapter.
    host_prepare_process();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    Invocation call = parse_invocation(arguments);
    Context context;
    context.started = host_monotonic_milliseconds();
    context.own_run = kelvane_run;
    switch (call.kind) {
        case CallKind::help:
            host_write_output(usage_text());
            return 0;
        case CallKind::version:
            host_write_output(std::string("kelvane-fbb ") + version + "\n");
            return 0;
        case CallKind::message:
            context.path_name = "message";
            return serve_message(context, call.request_file);
        case CallKind::pg:
            context.path_name = "pg";
            return serve_pg(context, call.call, call.words);
        case CallKind::lines:
            context.path_name = "line";
            reasons_apart_from_user = true;
            return serve_lines(context, call);
        case CallKind::hook:
            return hook_fbb(call.fbb_conf);
        case CallKind::unhook:
            return unhook_fbb(call.fbb_conf, call.package_removal);
        case CallKind::check:
            return check_fbb_setup(call.fbb_conf);
        case CallKind::usage:
            break;
    }
    host_write_screen("kelvane-fbb: " + call.problem + "\n" + usage_text());
    return 2;
}

}  // namespace kelvane
