#include "standins/JobQueueStandin.h"

#include <unistd.h>

#include "lib/api/common/QueryFlags.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/CkptUpdateData.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "standins/JobQueryAnswer.h"
#include "standins/RunClient.h"
#include "standins/RunUser.h"
#include "standins/ScheddUpdate.h"

namespace {

// The first protocol version whose daemons synchronise reservations on the
// order's own connection.
constexpr int TWO_WAY_RESERVATIONS = 133;
// Reports sent at once, each on its connection: well within the
// connections a central manager's listener serves at once.
constexpr size_t REPORT_BATCH = 64;
// The pause before a report that was not acknowledged is sent again.
constexpr auto RESEND_PAUSE = std::chrono::seconds(1);

const char *codeName(int code) {
    return transaction_name(static_cast<AllCommands>(code));
}

}  // namespace

JobQueueStandin::JobQueueStandin(const Options &options) : options(options) {}

// Does nothing after an earlier stop(), which leaves listener empty.
JobQueueStandin::~JobQueueStandin() {
    stop();
}

// Loads the spool into the table and the outbox, and settles the steps whose fate the restart left
// open. True with jobs at 0 covers both no spool path and a new spool. After false the caller must
// not start, as steps already run could be started again.
bool JobQueueStandin::restore(size_t &jobs, std::string &why) {
    jobs = 0;
    if (options.spool.empty()) return true;
    SpoolImage image;
    bool found = false;
    if (!readSpool(options.spool, image, found, why)) return false;
    if (!found) {
        // A spool that cannot be written would let a restart run a step
        // again: the stand-in does not start without one.
        image.owner = options.owner;
        if (!writeSpool(options.spool, image, why)) {
            why = "it cannot be written: " + why;
            return false;
        }
        return true;
    }
    // Step ids are built from the host and the runs are made as the user, so steps filed under
    // another owner would get wrong ids or run as someone else.
    if (image.owner.host != options.owner.host || image.owner.user != options.owner.user ||
        image.owner.group != options.owner.group) {
        why = "it holds the jobs of host " + image.owner.host + ", user " + image.owner.user +
              " and group " + image.owner.group;
        return false;
    }
    {
        StdMutexLock hold(mtx);
        steps = std::move(image.steps);
        // The map keeps positions in steps, so steps may only grow at its end: erasing or
        // reordering entries would make ids lead to other steps.
        for (size_t i = 0; i < steps.size(); i++) step_at[stepId(steps[i])] = i;
        // Old reports are numbered in file order and before the loop below adds new ones, so a
        // step's earlier reports still go out ahead of its last one.
        for (StandinReport &r : image.reports) outbox.push_back({next_report++, std::move(r)});
        // Whether its program ran, and how it ended, went with the stand-in
        // that asked for it: it is never run a second time.
        for (SpooledStep &step : steps) {
            if (step.state == STATE_REMOVE_PENDING) {
                // It was being ended: whatever ran of it, it is removed.
                dprintfx(DBG_ALWAYS,
                         "%s: step %s was being ended before the restart; it is reported "
                         "removed.\n",
                         dprintf_command(), stepId(step).c_str());
                step.run_asked = false;
                setState(step, STATE_REMOVED);
                queueReport(JobRemovedCmd, step, 0);
                continue;
            }
            // A step that is starting but has run_asked false is left as it is. No request went
            // out for it, because run() spools the flag before it asks, so start() can run it.
            if (!step.run_asked || step.state == STATE_COMPLETED || step.state == STATE_REMOVED)
                continue;
            dprintfx(DBG_ALWAYS,
                     "%s: step %s may have run before the restart; it completes with -1 and is "
                     "not run again.\n",
                     dprintf_command(), stepId(step).c_str());
            step.completion_code = -1;
            setState(step, STATE_COMPLETED);
            queueReport(JobCompletedCmd, step, -1);
        }
        // Keeps the reporter thread quiet until start() has offered these reports itself, ahead of
        // the reset.
        held = !outbox.empty();
        jobs = steps.size();
        // Counts the load as a change, so that saveSpool below has something to write.
        changes++;
        dprintfx(DBG_ALWAYS, "%s: the spool %s holds %zu jobs and %zu reports to send again.\n",
                 dprintf_command(), options.spool.c_str(), steps.size(), outbox.size());
    }
    saveSpool();
    return true;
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
    // Guarded because assigning to a std::thread that is still joinable ends the program.
    if (!reporter.joinable()) reporter = std::thread([this] { reportLoop(); });
    return true;
}

bool JobQueueStandin::start() {
    // listen() may have been called on its own before. The second test catches a listener that
    // exists but failed to get its port.
    if ((!listener && !listen()) || !listener->ok()) return false;
    // Reports go before the reset: a send-all reply lists a completed step
    // without its code, which a completion applied first keeps.
    bool offer = false;
    {
        StdMutexLock hold(mtx);
        offer = held;
    }
    if (offer) {
        // With two reports of step A and one of step B, pending is 3: the first batch takes A's
        // first and B's, the second takes A's other, and the empty outbox ends the loop early. A
        // batch that is not fully acknowledged ends it too.
        size_t pending = 0;
        {
            StdMutexLock hold(mtx);
            pending = outbox.size();
        }
        // Each batch takes one report of a step, so as many batches as
        // reports offer each one once.
        for (size_t batch = 0; batch < pending && sendBatch(); batch++) {
            StdMutexLock hold(mtx);
            if (outbox.empty()) break;
        }
        StdMutexLock hold(mtx);
        // Cleared even when some reports were not taken; the reporter thread wakes and goes on
        // with them.
        held = false;
        cv.notify_all();
    }
    if (options.mode == RUN) {
        // These steps were filed as starting, but their run was never asked for. mtx is held
        // because runThread changes the table of run threads.
        StdMutexLock hold(mtx);
        for (const SpooledStep &step : steps)
            if (step.state == STATE_STARTING && !step.run_asked) runThread(step);
    }
    // On failure the listener and the reporter are already at work, and stop() has to end them.
    if (!sendReset()) return false;
    // An interval of 0 or less means no regular updates and no thread for them.
    if (options.update_interval > 0) updater = std::thread([this] { updateLoop(); });
    return true;
}

bool JobQueueStandin::sendReset() {
    // The transaction has no body, and success means only that it was sent: no answer is looked
    // at.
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
    // Half the interval in milliseconds: 300 s gives 300 * 500 = 150000 ms, so two sends fit in
    // one interval. The LL widens the product before it can overflow an int.
    const auto half = std::chrono::milliseconds(options.update_interval * 500LL);
    bool reset_due = false;
    for (;;) {
        {
            StdMutexLock hold(mtx);
            // True means that the stop flag is set, false that the time is up and a send is due. A
            // notify meant for someone else does not cut the wait short.
            if (cv.wait_for(hold.unique(), half, [this]() REQUIRES(mtx) { return updates_stop; }))
                return;
        }
        // One send per turn. If an update fails, the next turn sends a reset instead; if that
        // fails too, it stays due; once it went out, the following turn is back to updates.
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
    // enabled stays set, so a caller that comes after the order returns at once.
    return cv.wait_for(hold.unique(), wait, [this]() REQUIRES(mtx) { return enabled; });
}

// Gives each job a number of its own and drops the number handed back.
bool JobQueueStandin::handIn(const std::vector<StandinJob> &jobs, std::string &why) {
    int number = 0;
    return handInSteps(jobs, false, number, why);
}

// Adds the jobs to the table, spools them and offers them to the central manager. If the last
// number is 4, three jobs become 5.0, 5.1 and 5.2 with one_job, and 5.0, 6.0 and 7.0 without.
// number receives the first number used, or 0 when the user or the limit refuses them.
bool JobQueueStandin::handInSteps(const std::vector<StandinJob> &jobs, bool one_job, int &number,
                                  std::string &why) {
    number = 0;
    RunUser user;
    // Resolved first, so that a refused user leaves the table untouched.
    if (!resolveRunUser(options.owner.user, getuid(), user, why)) return false;
    std::vector<ListedJob> batch;
    {
        StdMutexLock hold(mtx);
        // Tested under the same lock that adds the steps, so two hand-ins at once cannot both pass
        // and go over the limit together.
        if (steps.size() + jobs.size() > MAX_JOBS) {
            why = "the stand-in holds at most " + std::to_string(MAX_JOBS) + " steps";
            return false;
        }
        // Relies on the last entry having the highest number, which holds because new numbers
        // always go on from it.
        int last = steps.empty() ? 0 : steps.back().number;
        number = last + 1;
        int step_number = 0;
        for (const StandinJob &job : jobs) {
            SpooledStep step;
            step.number = one_job ? number : ++last;
            step.step = one_job ? step_number++ : 0;
            step.job = job;
            // Entered before push_back, while the size is still the position the step is about to
            // take.
            step_at[stepId(step)] = steps.size();
            steps.push_back(step);
            batch.push_back({step.number,
                             job.job_class,
                             STATE_IDLE,
                             {},
                             0,
                             job.node,
                             job.wall_clock_limit,
                             step.step});
        }
        changes++;
        // A time point never set equals the clock's zero, so only the first hand-in is recorded.
        if (first_hand_in == std::chrono::steady_clock::time_point{})
            first_hand_in = std::chrono::steady_clock::now();
    }
    // Filed before they go out: a restarted stand-in lists them and never
    // hands them in again.
    saveSpool();
    time_t now = time(nullptr);
    // Sent with mtx free: start orders for these very steps can arrive on other connections while
    // the answer is awaited, and their handlers need the lock.
    WireOutcome sent = sendTransaction(
        options.negotiator_port, ZV_XactSchedd, ZV_XactCM, JobNewCmd,
        [&](ZvStream &s) { return routeJobList(s, options.owner, batch, now); }, true);
    // Only an answer of 1 counts as taken. On failure the steps stay in the table, so a later
    // send-all still lists them.
    if (!sent.replied || sent.ack != 1) {
        why = "the central manager did not take the jobs (JobNew " +
              std::string(sent.replied ? "answered " + std::to_string(sent.ack) : "unanswered") +
              ")";
        return false;
    }
    for (const ListedJob &l : batch)
        dprintfx(DBG_ALWAYS, "%s: handed in job %s.%d of class %s as step %s.\n", dprintf_command(),
                 options.owner.host.c_str(), l.number, l.job_class.c_str(),
                 listedStepId(options.owner.host, l.number, l.step).c_str());
    return true;
}

// Waits until count reaches n, and gives up only when it stands still for the length of stall.
// With n = 3, a stall of 5 s and a step every 4 s it succeeds after 12 s. count refers to a member
// guarded by the lock in hold, which the wait releases so that others can raise it.
bool JobQueueStandin::waitCount(StdMutexLock &hold, const size_t &count, size_t n,
                                std::chrono::milliseconds stall) {
    while (count < n) {
        const size_t seen = count;
        if (!cv.wait_for(hold.unique(), stall, [&] { return count != seen; })) return false;
    }
    return true;
}

// Counts the orders read, so an order sent twice counts twice.
bool JobQueueStandin::waitStarts(size_t n, std::chrono::milliseconds stall) {
    StdMutexLock hold(mtx);
    return waitCount(hold, starts, n, stall);
}

// Waits without a time limit until the first n entries of the table have got past starting; an
// ended or removed step counts as well. It is woken by the notify in queueReport, so a state set
// without a report, such as remove pending, is noticed only at the next notify. False means that a
// stop came first.
bool JobQueueStandin::waitStepsRun(size_t n) {
    StdMutexLock hold(mtx);
    cv.wait(hold.unique(), [&]() REQUIRES(mtx) {
        if (updates_stop) return true;
        for (size_t i = 0; i < n && i < steps.size(); i++) {
            const int state = steps[i].state;
            if (state != STATE_RUNNING && state != STATE_PREEMPTED && state != STATE_COMPLETED &&
                state != STATE_REMOVE_PENDING && state != STATE_REMOVED)
                return false;
        }
        return true;
    });
    return !updates_stop;
}

// Counts completion reports the central manager has acknowledged, not programs that have ended.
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

// The order matters: first no new orders, then the runs, then the reporter, which sends what the
// runs left, and last the shutdown notice. A second call finds no listener and returns.
void JobQueueStandin::stop() {
    if (!listener) return;
    listener->stop();
    // A run that ends meanwhile may start its monitor program's run.
    for (;;) {
        // The threads are moved out under the lock and joined without it, because a run needs mtx
        // to record its end. Joining waits for runs still in progress. The loop goes round again
        // until a pass finds no thread.
        std::vector<std::thread> joined;
        {
            StdMutexLock hold(mtx);
            // Set ahead of stopping: it ends updateLoop and a pending waitStepsRun, while the
            // reporter works on as usual.
            updates_stop = true;
            joined.swap(ended_runs);
            for (auto &r : runs) joined.push_back(std::move(r.second));
            runs.clear();
            cv.notify_all();
        }
        if (joined.empty()) break;
        for (std::thread &t : joined) t.join();
    }
    {
        StdMutexLock hold(mtx);
        // Set only when the runs are joined, so their last reports are already in the outbox when
        // the reporter decides whether it may finish.
        stopping = true;
        held = false;
        cv.notify_all();
    }
    if (reporter.joinable()) reporter.join();
    if (updater.joinable()) updater.join();
    // Goes out once the reporter is done, so that a report does not follow the notice of shutdown.
    sendTransaction(
        options.collector_port, ZV_XactSchedd, ZV_XactCM, ScheddShutdownCmd,
        [](ZvStream &) { return true; }, false);
    dprintfx(DBG_ALWAYS, "%s: sent ScheddShutdown to the central manager.\n", dprintf_command());
    listener.reset();
}

// Serves one connection, which may carry many orders one after the other. It ends when no further
// header can be read or an order's handler returns false.
void JobQueueStandin::serve(FileDesc *fd) {
    ZvStream s(fd);
    int version = 0, word = 0;
    while (readHeader(s, version, word) && serveOrder(s, word)) {
    }
}

// Call it with mtx held. A rejected step is idle again but still has the machines and dispatch
// time of its failed start, so both are blanked for idle steps.
std::vector<ListedJob> JobQueueStandin::listedJobs() {
    std::vector<ListedJob> all;
    all.reserve(steps.size());
    for (const SpooledStep &step : steps)
        all.push_back({step.number, step.job.job_class, step.state,
                       step.state == STATE_IDLE ? std::vector<std::string>() : step.machines,
                       step.state == STATE_IDLE ? 0 : step.dispatched, step.job.node,
                       step.job.wall_clock_limit, step.step});
    return all;
}

// A refused query is answered too, with no jobs and an ending integer that gives the reason, so
// the tool does not wait in vain.
bool JobQueueStandin::answerJobQuery(ZvStream &s, int word) {
    QueryParms p(CmdParms::CMD_FROM_USER);
    Element *e = &p;
    const bool whole = Element::route_decode(s, e) > 0 && s.skiprecord();
    UserIdentity id;
    std::string why = "the query record could not be read whole";
    // The refusal is the starting value: a record that was not read whole, or whose requester is
    // not verified, keeps it.
    int ending = ENDING_UNVERIFIED;
    if (whole && verifyQueryRequester(p, options.munge_socket, word, id, why)) {
        bool admin = false;
        // Compares with the name found for the credential's uid, not with the name written in the
        // record.
        for (const std::string &a : options.admins) admin = admin || a == id.name.c_str();
        ending = admin ? ENDING_ADMINISTRATOR : ENDING_USER;
        // Whatever the tool checked, the steps of a verified query go only
        // to an administrator.
        if ((p.flag & QUERY_STEPID_WITH_VERIFY) && !admin) ending = ENDING_ADMINISTRATORS_ONLY;
    }
    std::vector<ListedJob> all;
    std::vector<size_t> selected;
    // The list and the indices into it are made under one lock and belong together. Both stay
    // empty for a refused query, and the answer is written later from these copies with mtx free.
    if (ending == ENDING_USER || ending == ENDING_ADMINISTRATOR) {
        StdMutexLock hold(mtx);
        all = listedJobs();
        selected = selectQueriedJobs(p, options.owner, all);
    }
    if (ending == ENDING_UNVERIFIED)
        dprintfx(DBG_ALWAYS, "%s: a job query is refused: the requester is not verified: %s.\n",
                 dprintf_command(), why.c_str());
    else if (ending == ENDING_ADMINISTRATORS_ONLY)
        dprintfx(DBG_ALWAYS,
                 "%s: a verified step query of %s is refused: it is for administrators only.\n",
                 dprintf_command(), id.name.c_str());
    s.encode();
    // The flag is set for this answer only and put back to 0 afterwards, as the connection may go
    // on to serve other orders.
    s.routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactCommand, QueryJobsCmd));
    const bool sent = routeQueryAnswer(s, options.owner, all, selected, time(nullptr), ending) &&
                      s.endofrecord(TRUE);
    s.routeFlag(0);
    if (ending == ENDING_USER || ending == ENDING_ADMINISTRATOR)
        dprintfx(DBG_ALWAYS, "%s: answered a job query of %s with %zu jobs.\n", dprintf_command(),
                 id.name.c_str(), selected.size());
    return whole && sent;
}

// Takes one order, whose header has been read. The result says whether the connection can go on:
// false when the record was not read to its end or the answer was not sent, since the next header
// could then not be found. Each case therefore uses up the record, by routing its fields or by
// skiprecord, before it answers.
bool JobQueueStandin::serveOrder(ZvStream &s, int word) {
    const int code = zv_route_code(word);
    switch (code) {
        case QueryJobsCmd:
            return answerJobQuery(s, word);
        case SubmitJobCmd:
            return takeSubmission(s, word);
        case SendAllReservationsCmd:
            return answerReservations(s);
        case SendAllJobsCmd: {
            const bool whole = s.skiprecord();
            std::vector<ListedJob> all;
            {
                StdMutexLock hold(mtx);
                all = listedJobs();
                // Set under the lock that copies the steps: the reporter starts no new batch until
                // the queue is enabled, so changes made after the copy are reported after the
                // list.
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
            // Answered before the flag is set, so a thread in waitEnabled hands in its jobs only
            // after this answer was written. It also keeps mtx free during the write.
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
        case JobPreemptCmd:
            return takePreempt(s);
        case JobResumeCmd:
            return takeResume(s);
        case JobTerminateCmd:
            return takeTerminate(s);
        case JobFlagsCmd:
            return takeFlags(s);
        // It holds no job of another cluster: a removal finds nothing to
        // remove, which is done as asked.
        case RemoveDuplicateRemoteJobCmd: {
            string id;
            const bool whole = s.route(id) > 0 && s.skiprecord();
            // An order whose id could not be read gets no answer, and the connection ends.
            const bool answered = whole && answerInt(s, 1);
            dprintfx(DBG_ALWAYS, "%s: holds no remote job %s to remove; answered 1.\n",
                     dprintf_command(), id.c_str());
            return answered;
        }
        // Its migrations are none of this daemon's: an update is logged and
        // answered.
        case MigrateUpdateCmd: {
            MigrateUpdateData update;
            const bool whole = update.routeFastPath(s) != 0 && s.skiprecord();
            if (!whole) {
                dprintfx(DBG_ALWAYS, "%s: a MigrateUpdate could not be read; it is not answered.\n",
                         dprintf_command());
                return false;
            }
            std::string text = update.message.c_str();
            while (!text.empty() && text.back() == '\n') text.pop_back();
            dprintfx(DBG_ALWAYS,
                     "%s: MigrateUpdate (239) for step %s: event %d, return code %d, message: %s\n",
                     dprintf_command(), update.step_id.c_str(), update.event_code,
                     update.migrate_ret_code, text.c_str());
            return answerInt(s, 1);
        }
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
            // For orders without a case of their own the content is skipped unread.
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

// Reads the order, records the start in the table, spools it and only then answers. The answer is
// 1 for an unknown or repeated step as well; what becomes of such a step is settled by a report or
// a log line.
bool JobQueueStandin::takeStart(ZvStream &s) {
    string id;
    Step *step = new Step;
    // The reference held here keeps the step alive through decoding. What is needed later is
    // copied before rel_ref, which is also reached when the order could not be read.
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
    // Clears away the threads of finished runs at each start, so they do not pile up. It takes mtx
    // itself and so comes before the lock below.
    joinEndedRuns();
    {
        StdMutexLock hold(mtx);
        starts++;
        last_start = std::chrono::steady_clock::now();
        cv.notify_all();
        SpooledStep *held_step = stepOf(started.step_id);
        // Only RUN mode reports an unknown step. The report is put together by hand, because
        // queueReport needs a table entry and there is none.
        if (held_step == nullptr) {
            if (options.mode == RUN) {
                dprintfx(DBG_ALWAYS,
                         "%s: step %s is none of the jobs handed in here; it is reported "
                         "removed.\n",
                         dprintf_command(), started.step_id.c_str());
                outbox.push_back(
                    {next_report++, {JobRemovedCmd, started.step_id, started.dispatched, 0}});
                changes++;
                cv.notify_all();
            }
        } else if (held_step->state != STATE_IDLE) {
            // An order sent again after its answer was lost.
            dprintfx(DBG_ALWAYS, "%s: step %s was started here already; it is not started again.\n",
                     dprintf_command(), started.step_id.c_str());
        } else {
            // Set before the run thread is made and before reports are queued, as both copy the
            // dispatch time from the step.
            held_step->dispatched = started.dispatched;
            held_step->machines = machines;
            setState(*held_step, STATE_STARTING);
            // Goes from starting to completed under one lock. The three reports still arrive one
            // after the other, because a batch takes only one report of a step. In ANSWER mode
            // neither branch applies, and the step stays at starting.
            if (options.mode == COMPLETE) {
                setState(*held_step, STATE_COMPLETED);
                held_step->completion_code = 0;
                queueReport(JobStartingCmd, *held_step, 0);
                queueReport(JobStartedCmd, *held_step, 0);
                queueReport(JobCompletedCmd, *held_step, 0);
            } else if (options.mode == RUN) {
                runThread(*held_step);
            }
        }
    }
    // The step is starting in the central manager once it is answered 1;
    // a restarted stand-in must find it so.
    saveSpool();
    const bool answered = answerInt(s, 1);
    dprintfx(DBG_ALWAYS, "%s: JobStart (3) for step %s dispatched at %ld, answered 1.\n",
             dprintf_command(), started.step_id.c_str(), static_cast<long>(started.dispatched));
    return answered;
}

bool JobQueueStandin::takePreempt(ZvStream &s) {
    string id, preemptor;
    // Read because it is part of the record; its value plays no part here.
    int adapter_preemptable = 0;
    const bool read = s.route(id) > 0 && s.route(preemptor) > 0 &&
                      s.route(adapter_preemptable) > 0 && s.skiprecord();
    if (!read) {
        dprintfx(DBG_ALWAYS, "%s: a JobPreempt order could not be read; it is not answered.\n",
                 dprintf_command());
        return false;
    }
    const bool answered = answerInt(s, 1);
    dprintfx(DBG_ALWAYS, "%s: JobPreempt (95) for step %s by %s, answered 1.\n", dprintf_command(),
             id.c_str(), preemptor.c_str());
    signalStep(id.c_str(), true);
    return answered;
}

bool JobQueueStandin::takeResume(ZvStream &s) {
    string id;
    if (s.route(id) <= 0 || !s.skiprecord()) {
        dprintfx(DBG_ALWAYS, "%s: a JobResume order could not be read; it is not answered.\n",
                 dprintf_command());
        return false;
    }
    const bool answered = answerInt(s, 1);
    dprintfx(DBG_ALWAYS, "%s: JobResume (96) for step %s, answered 1.\n", dprintf_command(),
             id.c_str());
    // As with a preemption, the result goes out as a report of its own and does not change the
    // answer.
    signalStep(id.c_str(), false);
    return answered;
}

bool JobQueueStandin::takeTerminate(ZvStream &s) {
    string id, user;
    int term_type = 0;
    if (s.route(id) <= 0 || s.route(user) <= 0 || s.route(term_type) <= 0 || !s.skiprecord()) {
        dprintfx(DBG_ALWAYS, "%s: a JobTerminate order could not be read; it is not answered.\n",
                 dprintf_command());
        return false;
    }
    // Says that the order was read, not that the step has ended: the end is told by a later
    // JobRemoved report.
    const bool answered = answerInt(s, 1);
    dprintfx(DBG_ALWAYS, "%s: JobTerminate (133) for step %s by %s, type %d, answered 1.\n",
             dprintf_command(), id.c_str(), user.c_str(), term_type);
    terminateStep(id.c_str());
    return answered;
}

bool JobQueueStandin::takeFlags(ZvStream &s) {
    string id;
    int flags = 0;
    if (s.route(id) <= 0 || s.route(flags) <= 0 || !s.skiprecord()) {
        dprintfx(DBG_ALWAYS, "%s: a JobFlags order could not be read; it is not answered.\n",
                 dprintf_command());
        return false;
    }
    // Logged before the answer: whoever got the answer finds the line.
    dprintfx(DBG_ALWAYS, "%s: JobFlags (4) for step %s with flags 0x%x.\n", dprintf_command(),
             id.c_str(), static_cast<unsigned>(flags));
    const bool answered = answerInt(s, 1);
    dprintfx(DBG_ALWAYS, "%s: order %s (%d) taken and answered 1.\n", dprintf_command(),
             codeName(JobFlagsCmd), static_cast<int>(JobFlagsCmd));
    return answered;
}

// An ended or ending step is left alone, so a repeated order has no further effect. A step with no
// run to wait for is removed at once. Any other becomes remove pending, and its run thread reports
// the removal when the run is over.
void JobQueueStandin::terminateStep(const std::string &step_id) {
    bool end_run = false;
    {
        StdMutexLock hold(mtx);
        SpooledStep *step = stepOf(step_id);
        if (step == nullptr) {
            dprintfx(DBG_ALWAYS, "%s: step %s is none of the jobs handed in here; nothing ends.\n",
                     dprintf_command(), step_id.c_str());
            return;
        }
        const int state = step->state;
        if (state == STATE_COMPLETED || state == STATE_REMOVED || state == STATE_REMOVE_PENDING) {
            dprintfx(DBG_ALWAYS, "%s: step %s has ended here already, or is ending.\n",
                     dprintf_command(), step_id.c_str());
            return;
        }
        // Its run is under way once it was asked for, until its end comes.
        const bool under_way = options.mode == RUN && state != STATE_IDLE && step->run_asked;
        // In RUN mode only an idle step is removed at once, and one that is starting takes the
        // other branch even before its run is asked for. In the other modes nothing runs, so a
        // starting step is removed here too.
        if (!under_way && (options.mode != RUN || state == STATE_IDLE)) {
            dprintfx(DBG_ALWAYS, "%s: step %s was not started here; it is reported removed.\n",
                     dprintf_command(), step_id.c_str());
            setState(*step, STATE_REMOVED);
            queueReport(JobRemovedCmd, *step, 0);
        } else {
            // Starting and not asked for yet: its run thread sees the state
            // and ends the run as soon as it started.
            setState(*step, STATE_REMOVE_PENDING);
            // A step that is still starting has no program known to be running yet, so there is
            // nothing to signal; run() sees the new state and ends it.
            end_run = state == STATE_RUNNING || state == STATE_PREEMPTED;
            dprintfx(DBG_ALWAYS, "%s: step %s is remove pending; its run is ended.\n",
                     dprintf_command(), step_id.c_str());
        }
    }
    saveSpool();
    if (end_run) endRun(step_id);
}

void JobQueueStandin::endRun(const std::string &step_id) {
    std::string why;
    if (!signalRun(options.run_port, step_id, RUN_END, why))
        dprintfx(DBG_ALWAYS, "%s: the run of step %s cannot be ended: %s.\n", dprintf_command(),
                 step_id.c_str(), why.c_str());
}

// Stops or continues a running step in three parts: check the state, signal with mtx free, then
// check again before the new state is recorded. If the signal fails, the state stays as it was and
// no report is made.
void JobQueueStandin::signalStep(const std::string &step_id, bool stop) {
    const int from = stop ? STATE_RUNNING : STATE_PREEMPTED;
    const char *what = stop ? "preempted" : "resumed";
    {
        StdMutexLock hold(mtx);
        SpooledStep *step = stepOf(step_id);
        if (options.mode != RUN || step == nullptr || step->state != from) {
            dprintfx(DBG_ALWAYS, "%s: step %s is not %s here; it is not %s.\n", dprintf_command(),
                     step_id.c_str(), stop ? "running" : "preempted", what);
            return;
        }
    }
    std::string why;
    if (!signalRun(options.run_port, step_id, stop ? RUN_STOP : RUN_CONTINUE, why)) {
        dprintfx(DBG_ALWAYS, "%s: step %s cannot be %s: %s.\n", dprintf_command(), step_id.c_str(),
                 what, why.c_str());
        return;
    }
    {
        StdMutexLock hold(mtx);
        // Looked up again, because the lock was released in between: a hand-in may have grown the
        // vector and moved its entries, which leaves the earlier pointer invalid.
        SpooledStep *step = stepOf(step_id);
        // A run that ended meanwhile is reported completed instead.
        if (step->state != from) return;
        setState(*step, stop ? STATE_PREEMPTED : STATE_RUNNING);
        queueReport(stop ? JobPreemptedCmd : JobResumedCmd, *step, 0);
    }
    dprintfx(DBG_ALWAYS, "%s: step %s is %s.\n", dprintf_command(), step_id.c_str(), what);
    saveSpool();
}

// Call it with mtx held. The new thread has to take mtx before it can finish, so ended() cannot
// look for its entry before emplace has made it. The job and the start data are copied, as the
// table entry can move while the program runs.
void JobQueueStandin::runThread(const SpooledStep &step) {
    const size_t number = next_run++;
    Started started{stepId(step), step.dispatched};
    runs.emplace(number, std::thread([this, number, started, j = step.job] {
                     run(started, j);
                     ended(number);
                 }));
}

// Call it with mtx held, and drop the pointer when the lock is released. Null means the id is not
// in the table.
SpooledStep *JobQueueStandin::stepOf(const std::string &step_id) {
    auto at = step_at.find(step_id);
    return at == step_at.end() ? nullptr : &steps[at->second];
}

// Call it with mtx held. It neither notifies nor saves: queueReport does the one and the caller
// the other. A completed or removed state starts the job's monitor program if it has one, so such
// a state must be set just once per ending.
void JobQueueStandin::setState(SpooledStep &step, int state) {
    step.state = state;
    changes++;
    if ((state == STATE_COMPLETED || state == STATE_REMOVED) && !step.job.monitor.empty())
        monitorThread(step);
}

std::string JobQueueStandin::stepId(const SpooledStep &step) const {
    return listedStepId(options.owner.host, step.number, step.step);
}

// Call it with mtx held. The id and dispatch time are copied into the report, so it keeps its
// values even if a rejected step is started anew with another time. The running number lets
// sendBatch find the entry again later.
void JobQueueStandin::queueReport(int code, const SpooledStep &step, int completion_code) {
    outbox.push_back({next_report++, {code, stepId(step), step.dispatched, completion_code}});
    changes++;
    cv.notify_all();
}

// Sends batches for as long as they are fully acknowledged, and pauses after one that is not.
void JobQueueStandin::reportLoop() {
    for (;;) {
        {
            StdMutexLock hold(mtx);
            // A stop overrides held and resyncing, so that what is left gets its last try.
            cv.wait(hold.unique(), [this]() REQUIRES(mtx) {
                return stopping || (!held && !resyncing && !outbox.empty());
            });
            // The wait ends with an empty outbox only on a stop, so this is the regular way out.
            if (outbox.empty()) return;
        }
        if (sendBatch()) continue;
        StdMutexLock hold(mtx);
        // While stopping, the first batch that is not fully acknowledged is also the last.
        if (stopping) {
            dprintfx(DBG_ALWAYS, "%s: %zu reports were not acknowledged%s.\n", dprintf_command(),
                     outbox.size(), options.spool.empty() ? "" : "; the spool keeps them");
            return;
        }
        // Only a stop shortens the pause; new reports wait until it is over.
        cv.wait_for(hold.unique(), RESEND_PAUSE, [this]() REQUIRES(mtx) { return stopping; });
    }
}

// Sends one batch and takes the acknowledged reports off the outbox. True means that the whole
// batch was taken or there was none; after false the rest stays queued for another try. The flag
// held keeps the reporter out while start() calls this, so two batches do not carry the same
// report.
bool JobQueueStandin::sendBatch() {
    std::vector<Queued> batch;
    {
        StdMutexLock hold(mtx);
        // A step's reports go in the order they were made, each once the
        // one before was acknowledged.
        std::map<std::string, bool> seen;
        // Only the oldest report of each step is picked. With 70 steps waiting, the first batch
        // takes 64 and the next the other 6.
        for (const Queued &q : outbox) {
            if (batch.size() == REPORT_BATCH) break;
            if (seen.emplace(q.report.step_id, true).second) batch.push_back(q);
        }
    }
    if (batch.empty()) return true;
    std::vector<StandinTransaction> sends;
    sends.reserve(batch.size());
    // The lambdas refer to the reports inside batch, so batch must stay unchanged until
    // sendTransactions has returned.
    for (const Queued &q : batch) {
        const StandinReport &r = q.report;
        sends.push_back({r.code, [&r](ZvStream &s) {
                             string id(r.step_id.c_str());
                             int64_t dispatched = r.dispatched;
                             if (s.route(id) <= 0) return false;
                             // The body depends on the code. Starting, preempted and resumed carry
                             // the id alone; the others add the dispatch time, after which a
                             // rejection adds a machine name and a completion its code.
                             if (r.code == JobStartingCmd || r.code == JobPreemptedCmd ||
                                 r.code == JobResumedCmd)
                                 return true;
                             if (s.route32(dispatched) <= 0) return false;
                             // No machine named: the execution stand-in's run
                             // port does not tell on which of its machines the
                             // step was placed.
                             if (r.code == JobRejectedCmd) {
                                 string machine("");
                                 return s.route(machine) > 0;
                             }
                             int rc = r.completion_code;
                             return r.code != JobCompletedCmd || s.route(rc) > 0;
                         }});
    }
    std::vector<WireOutcome> out =
        sendTransactions(options.negotiator_port, ZV_XactSchedd, ZV_XactCM, sends);
    // Keyed by report number, not by position, since new reports can join the outbox while the
    // batch is under way.
    std::map<uint64_t, bool> taken;
    size_t completed = 0;
    for (size_t i = 0; i < batch.size(); i++) {
        if (!logReport(batch[i].report, out[i])) continue;
        taken[batch[i].number] = true;
        completed += batch[i].report.code == JobCompletedCmd;
    }
    {
        StdMutexLock hold(mtx);
        for (auto q = outbox.begin(); q != outbox.end();)
            q = taken.count(q->number) ? outbox.erase(q) : q + 1;
        // If nothing was taken the count stays as it is, and the saveSpool below has no change of
        // this batch to write.
        if (!taken.empty()) changes++;
        if (completed > 0) {
            // Counted on acknowledgement, so a completion that has to be sent several times counts
            // once.
            completions += completed;
            last_completion = std::chrono::steady_clock::now();
            cv.notify_all();
        }
    }
    // Until this write is done the spool still holds the reports just taken, and a restart in
    // between sends them again.
    saveSpool();
    return taken.size() == batch.size();
}

// The life of one run, on its own thread: mark it as asked for, spool that, request the run, and
// record how it ended. mtx is taken in short stretches and never across the request, so orders for
// this step can come in at any point and the state is read afresh after each gap.
void JobQueueStandin::run(Started step, StandinJob job) {
    bool not_run = false;
    {
        StdMutexLock hold(mtx);
        SpooledStep *s = stepOf(step.step_id);
        if (s == nullptr) return;
        // A terminate order can arrive between takeStart and this thread's first lock; then the
        // program is not requested at all.
        if (s->state == STATE_REMOVE_PENDING) {
            dprintfx(DBG_ALWAYS,
                     "%s: step %s is not run: its terminate order came first; it is "
                     "reported removed.\n",
                     dprintf_command(), step.step_id.c_str());
            setState(*s, STATE_REMOVED);
            queueReport(JobRemovedCmd, *s, 0);
            not_run = true;
        } else {
            // The flag is what restore() goes by: once it is on disk, a restart takes the step as
            // possibly run and does not ask again.
            s->run_asked = true;
            changes++;
            queueReport(JobStartingCmd, *s, 0);
        }
    }
    if (not_run) {
        saveSpool();
        return;
    }
    // Spooled before the request goes out: a restarted stand-in never asks
    // for the run again.
    RunRequest request{step.step_id,       options.owner.user, argumentVector(job),
                       options.time_limit, job.initialdir,     job.output,
                       job.error};
    // A submitted step (it names its folder) runs for its wall-clock limit;
    // the job file's limit is the central manager's alone.
    if (!job.initialdir.empty() && job.wall_clock_limit > 0)
        request.time_limit = static_cast<int>(std::min<int64_t>(job.wall_clock_limit, INT32_MAX));
    RunOutcome outcome;
    // If run_asked cannot be put on disk the program is not requested, since a restart would not
    // know of the run. The message set here is the reason logged with the rejection.
    if (!saveSpool())
        outcome.started.message = "the spool cannot be written";
    else
        outcome = requestRun(options.run_port, request, [&](const RunStarted &started) {
            dprintfx(DBG_ALWAYS, "%s: step %s runs as pid %d.\n", dprintf_command(),
                     step.step_id.c_str(), started.pid);
            // Tells whether a terminate order came while the request was on its way. Then the step
            // is not marked running, and endRun is called after the lock is released.
            bool ending = false;
            {
                StdMutexLock hold(mtx);
                SpooledStep *s = stepOf(step.step_id);
                ending = s->state == STATE_REMOVE_PENDING;
                if (!ending) {
                    setState(*s, STATE_RUNNING);
                    queueReport(JobStartedCmd, *s, 0);
                }
            }
            if (ending)
                endRun(step.step_id);
            else
                saveSpool();
        });
    {
        StdMutexLock hold(mtx);
        // A fresh lookup, since the table may have grown while the program ran.
        SpooledStep *s = stepOf(step.step_id);
        // Tested first, so a program that ended by itself after its terminate order is still
        // reported removed and not completed.
        if (s->state == STATE_REMOVE_PENDING) {
            // Ended by a terminate order, or never run: removed either way.
            dprintfx(DBG_ALWAYS,
                     "%s: step %s ended after its terminate order; it is reported "
                     "removed.\n",
                     dprintf_command(), step.step_id.c_str());
            s->run_asked = false;
            setState(*s, STATE_REMOVED);
            queueReport(JobRemovedCmd, *s, 0);
        } else if (outcome.started.pid <= 0) {
            // A step that could not be run goes back to the central manager,
            // which makes it idle again; it never completes.
            dprintfx(DBG_ALWAYS, "%s: step %s was not run: %s; it is reported rejected.\n",
                     dprintf_command(), step.step_id.c_str(), outcome.started.message.c_str());
            // With the flag cleared and the state idle, takeStart accepts a new start order for
            // the step, and a restart does not complete it with -1.
            s->run_asked = false;
            setState(*s, STATE_IDLE);
            queueReport(JobRejectedCmd, *s, 0);
        } else {
            if (outcome.wait_status == -1)
                dprintfx(DBG_ALWAYS, "%s: step %s has no exit status; it completes with -1.\n",
                         dprintf_command(), step.step_id.c_str());
            // The wait status is passed on undecoded, with -1 standing for none.
            s->completion_code = outcome.wait_status;
            setState(*s, STATE_COMPLETED);
            queueReport(JobCompletedCmd, *s, outcome.wait_status);
        }
    }
    saveSpool();
}

// Logs the outcome and decides whether the report is done. Only an answer of 1 counts: with no
// answer, or any other, it stays in the outbox and is sent again.
bool JobQueueStandin::logReport(const StandinReport &r, const WireOutcome &out) {
    if (r.code == JobCompletedCmd)
        dprintfx(DBG_ALWAYS, "%s: reported %s (%d) for step %s with completion code %d: %s %d.\n",
                 dprintf_command(), codeName(r.code), r.code, r.step_id.c_str(), r.completion_code,
                 out.replied ? "answered" : "unanswered", out.ack);
    else
        dprintfx(DBG_ALWAYS, "%s: reported %s (%d) for step %s: %s %d.\n", dprintf_command(),
                 codeName(r.code), r.code, r.step_id.c_str(),
                 out.replied ? "answered" : "unanswered", out.ack);
    return out.replied && out.ack == 1;
}

// Writes table and outbox to the spool if they changed since the last write. The order of locks is
// spool_mtx, then mtx, so a caller holding mtx would deadlock. spool_mtx makes writers take turns,
// so an older image cannot replace a newer one, and mtx is free during the slow write. True also
// when there is no spool.
bool JobQueueStandin::saveSpool() {
    if (options.spool.empty()) return true;
    StdMutexLock writing(spool_mtx);
    SpoolImage image;
    uint64_t change = 0;
    {
        StdMutexLock hold(mtx);
        // Another thread's write may have covered the caller's change already.
        if (spooled == changes) return true;
        change = changes;
        image.owner = options.owner;
        image.steps = steps;
        for (const Queued &q : outbox) image.reports.push_back(q.report);
    }
    std::string why;
    if (!writeSpool(options.spool, image, why)) {
        dprintfx(DBG_ALWAYS, "%s: the spool cannot be written: %s\n", dprintf_command(),
                 why.c_str());
        // spooled keeps its old value, so the next call tries the write again.
        return false;
    }
    StdMutexLock hold(mtx);
    // Records the count that belongs to the copy, not the present one. If changes was 7 at the
    // copy and is 8 by now, spooled becomes 7 and the next call writes again.
    spooled = change;
    return true;
}

// A thread cannot join itself, so it leaves its handle in ended_runs for someone else to join. If
// the entry is gone, stop() has taken the handle and is joining it.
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
        // Moved out first and joined with mtx free: a thread listed here may still be inside
        // ended() holding the lock, and others that need it should not wait for the joins.
        joined.swap(ended_runs);
    }
    for (std::thread &t : joined) t.join();
}
