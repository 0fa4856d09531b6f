#include "standins/JobQueueStandin.h"

#include <unistd.h>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "standins/RunClient.h"
#include "standins/RunUser.h"
#include "standins/ScheddUpdate.h"

namespace {

// The first protocol version whose daemons synchronise reservations on the
// order's own connection.
constexpr int TWO_WAY_RESERVATIONS = 133;

const char *codeName(int code) {
    return transaction_name(static_cast<AllCommands>(code));
}

}  // namespace

JobQueueStandin::JobQueueStandin(const Options &options) : options(options) {}

JobQueueStandin::~JobQueueStandin() {
    stop();
}

bool JobQueueStandin::listen() {
    listener = std::make_unique<LoopbackListener>(options.schedd_port,
                                                  [this](FileDesc *fd) { serve(fd); });
    if (!listener->ok()) {
        dprintfx(DBG_ALWAYS, "%s: cannot listen on 127.0.0.1 port %d.\n", dprintf_command(),
                 options.schedd_port);
        return false;
    }
    dprintfx(DBG_ALWAYS, "%s: listening for orders on 127.0.0.1 port %d.\n", dprintf_command(),
             listener->port());
    return true;
}

bool JobQueueStandin::start() {
    if ((!listener && !listen()) || !listener->ok()) return false;
    if (options.mode == COMPLETE) reporter = std::thread([this] { reportLoop(); });
    if (!sendReset()) return false;
    if (options.update_interval > 0) updater = std::thread([this] { updateLoop(); });
    return true;
}

bool JobQueueStandin::sendReset() {
    WireOutcome reset = sendTransaction(
        options.collector_port, ZV_XactSchedd, ZV_XactCM, ScheddResetCmd,
        [](ZvStream &) { return true; }, false);
    if (!reset.sent)
        dprintfx(DBG_ALWAYS, "%s: cannot send ScheddReset to the central manager on port %d.\n",
                 dprintf_command(), options.collector_port);
    return reset.sent;
}

bool JobQueueStandin::sendUpdate() {
    WireOutcome update = sendTransaction(
        options.collector_port, ZV_XactSchedd, ZV_XactCM, ScheddInfoCmd,
        [this](ZvStream &s) { return routeScheddUpdate(s, options.owner.host); }, false);
    if (!update.sent)
        dprintfx(DBG_ALWAYS, "%s: cannot send ScheddInfo to the central manager on port %d.\n",
                 dprintf_command(), options.collector_port);
    return update.sent;
}

// The central manager hears from this daemon itself, whatever the execution
// daemon of its machine reports. There an update in state running resets a
// daemon that was declared down or is not known since a restart; after a
// send that failed the daemon resets itself, as one that reconnects does.
void JobQueueStandin::updateLoop() {
    const auto half = std::chrono::milliseconds(options.update_interval * 500LL);
    bool reset_due = false;
    for (;;) {
        {
            StdMutexLock hold(mtx);
            if (cv.wait_for(hold.unique(), half, [this]() REQUIRES(mtx) { return stopping; }))
                return;
        }
        if (reset_due) {
            reset_due = !sendReset();
            if (!reset_due)
                dprintfx(DBG_ALWAYS, "%s: sent ScheddReset again after a failed send.\n",
                         dprintf_command());
        } else {
            reset_due = !sendUpdate();
        }
    }
}

bool JobQueueStandin::waitEnabled(std::chrono::milliseconds wait) {
    StdMutexLock hold(mtx);
    return cv.wait_for(hold.unique(), wait, [this]() REQUIRES(mtx) { return enabled; });
}

bool JobQueueStandin::handIn(const std::vector<StandinJob> &jobs, std::string &why) {
    RunUser user;
    if (!resolveRunUser(options.owner.user, getuid(), user, why)) return false;
    std::vector<ListedJob> batch;
    {
        StdMutexLock hold(mtx);
        int number = static_cast<int>(listed.size());
        for (const StandinJob &job : jobs) {
            ListedJob l{++number, job.job_class};
            const std::string id = listedStepId(options.owner.host, l.number);
            by_step[id] = job;
            listed_at[id] = listed.size();
            listed.push_back(l);
            batch.push_back(l);
        }
        if (first_hand_in == std::chrono::steady_clock::time_point{})
            first_hand_in = std::chrono::steady_clock::now();
    }
    time_t now = time(nullptr);
    WireOutcome sent = sendTransaction(
        options.negotiator_port, ZV_XactSchedd, ZV_XactCM, JobNewCmd,
        [&](ZvStream &s) { return routeJobList(s, options.owner, batch, now); }, true);
    if (!sent.replied || sent.ack != 1) {
        why = "the central manager did not take the jobs (JobNew " +
              std::string(sent.replied ? "answered " + std::to_string(sent.ack) : "unanswered") +
              ")";
        return false;
    }
    for (const ListedJob &l : batch)
        dprintfx(DBG_ALWAYS, "%s: handed in job %s.%d of class %s as step %s.\n", dprintf_command(),
                 options.owner.host.c_str(), l.number, l.job_class.c_str(),
                 listedStepId(options.owner.host, l.number).c_str());
    return true;
}

bool JobQueueStandin::waitCount(StdMutexLock &hold, const size_t &count, size_t n,
                                std::chrono::milliseconds stall) {
    while (count < n) {
        const size_t seen = count;
        if (!cv.wait_for(hold.unique(), stall, [&] { return count != seen; })) return false;
    }
    return true;
}

bool JobQueueStandin::waitStarts(size_t n, std::chrono::milliseconds stall) {
    StdMutexLock hold(mtx);
    return waitCount(hold, starts, n, stall);
}

bool JobQueueStandin::waitCompletions(size_t n, std::chrono::milliseconds stall) {
    StdMutexLock hold(mtx);
    return waitCount(hold, completions, n, stall);
}

std::chrono::steady_clock::time_point JobQueueStandin::firstHandIn() {
    StdMutexLock hold(mtx);
    return first_hand_in;
}

std::chrono::steady_clock::time_point JobQueueStandin::lastStart() {
    StdMutexLock hold(mtx);
    return last_start;
}

std::chrono::steady_clock::time_point JobQueueStandin::lastCompletion() {
    StdMutexLock hold(mtx);
    return last_completion;
}

void JobQueueStandin::stop() {
    if (!listener) return;
    listener->stop();
    std::vector<std::thread> joined;
    {
        StdMutexLock hold(mtx);
        stopping = true;
        joined.swap(ended_runs);
        for (auto &r : runs) joined.push_back(std::move(r.second));
        runs.clear();
        cv.notify_all();
    }
    for (std::thread &t : joined) t.join();
    if (reporter.joinable()) reporter.join();
    if (updater.joinable()) updater.join();
    sendTransaction(
        options.collector_port, ZV_XactSchedd, ZV_XactCM, ScheddShutdownCmd,
        [](ZvStream &) { return true; }, false);
    dprintfx(DBG_ALWAYS, "%s: sent ScheddShutdown to the central manager.\n", dprintf_command());
    listener.reset();
}

void JobQueueStandin::serve(FileDesc *fd) {
    ZvStream s(fd);
    int version = 0, word = 0;
    while (readHeader(s, version, word) && serveOrder(s, zv_route_code(word))) {
    }
}

bool JobQueueStandin::serveOrder(ZvStream &s, int code) {
    switch (code) {
        case SendAllReservationsCmd:
            return answerReservations(s);
        case SendAllJobsCmd: {
            const bool whole = s.skiprecord();
            std::vector<ListedJob> all;
            {
                StdMutexLock hold(mtx);
                all = listed;
                resyncing = true;
            }
            s.encode();
            const bool sent =
                routeJobList(s, options.owner, all, time(nullptr)) && s.endofrecord(TRUE);
            dprintfx(DBG_ALWAYS, "%s: answered SendAllJobs with %zu jobs.\n", dprintf_command(),
                     all.size());
            return whole && sent;
        }
        case EnableNegotiatorQueue: {
            const bool whole = s.skiprecord();
            const bool answered = answerInt(s, 1);
            StdMutexLock hold(mtx);
            enabled = true;
            resyncing = false;
            cv.notify_all();
            dprintfx(DBG_ALWAYS, "%s: the central manager enabled its queue.\n", dprintf_command());
            return whole && answered;
        }
        case JobStartCmd:
            return takeStart(s);
        // Orders the central manager reads no answer to: an answer would be
        // read as the next order's, or taken for the end of a kept connection.
        case JobEligibleCmd:
        case JobModifyCmd:
        case UpdateOSTRABCmd: {
            const bool whole = s.skiprecord();
            dprintfx(DBG_ALWAYS, "%s: order %s (%d) taken; it has no answer.\n", dprintf_command(),
                     codeName(code), code);
            return whole;
        }
        default:
            const bool whole = s.skiprecord();
            const bool answered = answerInt(s, 1);
            dprintfx(DBG_ALWAYS, "%s: order %s (%d) taken and answered 1.\n", dprintf_command(),
                     codeName(code), code);
            return whole && answered;
    }
}

// This daemon holds no reservations: to a peer that synchronises on the
// connection it sends none and takes what the central manager sends back.
bool JobQueueStandin::answerReservations(ZvStream &s) {
    const bool whole = s.skiprecord();
    if (s.getCommonVersion() < TWO_WAY_RESERVATIONS) return answerInt(s, 1) && whole;
    s.encode();
    Element *end = Element::allocate_int(-1);
    bool sent = Element::route(s, end) > 0 && s.endofrecord(TRUE);
    end->deallocate();
    if (!sent) return false;
    s.decode();
    const bool taken = s.skiprecord();
    dprintfx(DBG_ALWAYS, "%s: synchronised reservations: none held here.\n", dprintf_command());
    return whole && taken;
}

bool JobQueueStandin::takeStart(ZvStream &s) {
    string id;
    Step *step = new Step;
    step->get_ref("JobQueueStandin::takeStart");
    Element *e = step;
    bool read = s.route(id) > 0 && Element::route_decode(s, e) > 0 && s.skiprecord();
    Started started{id.c_str(), step->dispatched()};
    const std::vector<std::string> machines = startedOn(*step);
    step->rel_ref("JobQueueStandin::takeStart");
    if (!read) {
        dprintfx(DBG_ALWAYS, "%s: a JobStart order could not be read; it is not answered.\n",
                 dprintf_command());
        return false;
    }
    const bool answered = answerInt(s, 1);
    dprintfx(DBG_ALWAYS, "%s: JobStart (3) for step %s dispatched at %ld, answered 1.\n",
             dprintf_command(), started.step_id.c_str(), static_cast<long>(started.dispatched));
    joinEndedRuns();
    StdMutexLock hold(mtx);
    starts++;
    last_start = std::chrono::steady_clock::now();
    listedState(started.step_id, STATE_STARTING);
    if (auto at = listed_at.find(started.step_id); at != listed_at.end())
        listed[at->second].machines = machines;
    cv.notify_all();
    if (options.mode == COMPLETE) {
        to_report.push_back(started);
    } else if (options.mode == RUN) {
        auto job = by_step.find(started.step_id);
        if (job == by_step.end()) {
            dprintfx(DBG_ALWAYS, "%s: step %s is none of the jobs handed in here; not run.\n",
                     dprintf_command(), started.step_id.c_str());
            return answered;
        }
        const size_t number = next_run++;
        runs.emplace(number, std::thread([this, number, started, j = job->second] {
                         run(started, j);
                         ended(number);
                     }));
    }
    return answered;
}

void JobQueueStandin::reportLoop() {
    for (;;) {
        Started step;
        {
            StdMutexLock hold(mtx);
            cv.wait(hold.unique(),
                    [this]() REQUIRES(mtx) { return stopping || !to_report.empty(); });
            if (to_report.empty()) return;
            step = to_report.front();
            to_report.pop_front();
        }
        {
            StdMutexLock hold(mtx);
            listedState(step.step_id, STATE_COMPLETED);
        }
        report(JobStartingCmd, step, 0, false);
        report(JobStartedCmd, step, 0, false);
        if (report(JobCompletedCmd, step, 0, true)) completed();
    }
}

void JobQueueStandin::run(Started step, StandinJob job) {
    report(JobStartingCmd, step, 0, false);
    RunRequest request{step.step_id, options.owner.user, argumentVector(job), options.time_limit};
    RunOutcome outcome = requestRun(options.run_port, request, [&](const RunStarted &started) {
        dprintfx(DBG_ALWAYS, "%s: step %s runs as pid %d.\n", dprintf_command(),
                 step.step_id.c_str(), started.pid);
        {
            StdMutexLock hold(mtx);
            listedState(step.step_id, STATE_RUNNING);
        }
        report(JobStartedCmd, step, 0, false);
    });
    // A step that could not be run goes back to the central manager, which
    // makes it idle again; it never completes.
    if (outcome.started.pid <= 0) {
        dprintfx(DBG_ALWAYS, "%s: step %s was not run: %s; it is reported rejected.\n",
                 dprintf_command(), step.step_id.c_str(), outcome.started.message.c_str());
        report(JobRejectedCmd, step, 0, false);
        return;
    }
    if (outcome.wait_status == -1)
        dprintfx(DBG_ALWAYS, "%s: step %s has no exit status; it completes with -1.\n",
                 dprintf_command(), step.step_id.c_str());
    {
        StdMutexLock hold(mtx);
        listedState(step.step_id, STATE_COMPLETED);
    }
    if (report(JobCompletedCmd, step, outcome.wait_status, true)) completed();
}

// A send-all reply lists a step as it is here: idle until its start order,
// starting, running once its program runs, completed once it ended. A start
// order sent again takes no step back.
void JobQueueStandin::listedState(const std::string &step_id, int state) {
    auto at = listed_at.find(step_id);
    if (at != listed_at.end() && listed[at->second].state < state) listed[at->second].state = state;
}

bool JobQueueStandin::report(int code, const Started &step, int completion_code, bool with_code) {
    {
        // What changed since the list went out waits for the queue enable:
        // the central manager holds the list's steps by then.
        StdMutexLock hold(mtx);
        cv.wait(hold.unique(), [this]() REQUIRES(mtx) { return !resyncing || stopping; });
    }
    WireOutcome out = sendTransaction(
        options.negotiator_port, ZV_XactSchedd, ZV_XactCM, code,
        [&](ZvStream &s) {
            string id(step.step_id.c_str());
            int64_t dispatched = step.dispatched;
            if (s.route(id) <= 0) return false;
            if (code == JobStartingCmd) return true;
            if (s.route32(dispatched) <= 0) return false;
            // No machine named: the execution stand-in's run port does not
            // tell on which of its machines the step was placed.
            if (code == JobRejectedCmd) {
                string machine("");
                return s.route(machine) > 0;
            }
            int rc = completion_code;
            return !with_code || s.route(rc) > 0;
        },
        true);
    if (with_code)
        dprintfx(DBG_ALWAYS, "%s: reported %s (%d) for step %s with completion code %d: %s %d.\n",
                 dprintf_command(), codeName(code), code, step.step_id.c_str(), completion_code,
                 out.replied ? "answered" : "unanswered", out.ack);
    else
        dprintfx(DBG_ALWAYS, "%s: reported %s (%d) for step %s: %s %d.\n", dprintf_command(),
                 codeName(code), code, step.step_id.c_str(),
                 out.replied ? "answered" : "unanswered", out.ack);
    return out.replied && out.ack == 1;
}

void JobQueueStandin::ended(size_t number) {
    StdMutexLock hold(mtx);
    auto run = runs.find(number);
    if (run == runs.end()) return;
    ended_runs.push_back(std::move(run->second));
    runs.erase(run);
}

void JobQueueStandin::joinEndedRuns() {
    std::vector<std::thread> joined;
    {
        StdMutexLock hold(mtx);
        joined.swap(ended_runs);
    }
    for (std::thread &t : joined) t.join();
}

void JobQueueStandin::completed() {
    StdMutexLock hold(mtx);
    completions++;
    last_completion = std::chrono::steady_clock::now();
    cv.notify_all();
}
