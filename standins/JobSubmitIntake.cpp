// The job-queue stand-in's intake of submitted jobs and the monitor program
// it runs for each of their ended steps.
#include <unistd.h>

#include "lib/api/SubmitRecord.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/Step.h"
#include "lib/util/Vector.h"
#include "standins/JobQueueStandin.h"
#include "standins/RunClient.h"

namespace {

// The step's program, folder and files as the stand-in keeps them; false
// with why for a step the stand-in cannot run.
bool standinStep(const SubmittedStep &from, const JobSubmission &job, StandinJob &to,
                 std::string &why) {
    to.job_class = from.job_class.empty() ? "No_Class" : from.job_class;
    to.program = from.executable;
    to.args = from.arguments;
    to.initialdir = from.initialdir;
    to.output = from.output;
    to.error = from.error;
    to.monitor = job.monitor_program;
    to.monitor_argument = job.monitor_argument;
    if (from.wall_clock_limit > 0) to.wall_clock_limit = from.wall_clock_limit;
    const std::string step = "step " + std::to_string(from.number);
    if (to.program.empty() || to.program[0] != '/')
        why = step + " has no absolute executable";
    else if (to.initialdir.empty() || to.initialdir[0] != '/')
        why = step + " has no absolute initial directory";
    else if (!job.monitor_program.empty() && job.monitor_program[0] != '/')
        why = "the monitor program is no absolute path";
    else
        return true;
    return false;
}

}  // namespace

bool JobQueueStandin::maySubmit(const UserIdentity &id, std::string &why) const {
    if (id.uid == 0) {
        why = "root may not hand jobs in";
        return false;
    }
    if (options.owner.user != id.name.c_str()) {
        why = "only jobs of " + options.owner.user + " are taken here";
        return false;
    }
    return true;
}

bool JobQueueStandin::takeSubmission(ZvStream &s, int word) {
    JobSubmission job;
    std::string why;
    const bool whole = routeSubmission(s, job, why) && s.skiprecord();
    int number = 0;
    UserIdentity id;
    if (whole) {
        Vector<unsigned int> data(0, 5);
        string reason;
        gid_t gid = 0;
        if (!MungeCredential::pack(job.credential.c_str(), data) ||
            !MungeCredential::decode(options.munge_socket.c_str(), data, word, id.uid, gid,
                                     reason)) {
            why = std::string("the submitter is not verified: ") + reason.c_str();
        } else {
            id.gid = gid;
            if (!id.lookup(reason))
                why = std::string("the submitter is not verified: ") + reason.c_str();
            else if (maySubmit(id, why)) {
                std::vector<StandinJob> steps(job.steps.size());
                bool ok = true;
                for (size_t i = 0; ok && i < steps.size(); i++)
                    ok = standinStep(job.steps[i], job, steps[i], why);
                // Filed, the job stays, taken by the central manager now or
                // listed in the send-all of its next reset.
                if (ok && !handInSteps(steps, true, number, why) && number > 0)
                    dprintfx(DBG_ALWAYS, "%s: job %s.%d waits for the central manager: %s.\n",
                             dprintf_command(), options.owner.host.c_str(), number, why.c_str());
            }
        }
    } else {
        why = "the submission could not be read whole: " + why;
    }
    if (number > 0)
        dprintfx(DBG_ALWAYS, "%s: took job %s.%d of %zu steps from %s.\n", dprintf_command(),
                 options.owner.host.c_str(), number, job.steps.size(), id.name.c_str());
    else
        dprintfx(DBG_ALWAYS, "%s: a submission is refused: %s.\n", dprintf_command(), why.c_str());
    std::string refusal = number > 0 ? "" : why;
    s.encode();
    s.routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactCommand, SubmitJobCmd));
    const bool sent = routeSubmitAnswer(s, number, refusal) && s.endofrecord(TRUE);
    s.routeFlag(0);
    return whole && sent;
}

void JobQueueStandin::monitorThread(const SpooledStep &step) {
    // Before it listens (a restored step) it has no run threads.
    if (!listener) return;
    const size_t number = next_run++;
    const char *state = step.state == STATE_COMPLETED ? "JOB_COMPLETED" : "JOB_REMOVED";
    runs.emplace(number, std::thread([this, number, id = stepId(step), job = step.job, state,
                                      status = step.completion_code] {
                     runMonitor(id, job, state, status);
                     ended(number);
                 }));
}

void JobQueueStandin::runMonitor(const std::string &step_id, StandinJob job, std::string state,
                                 int status) {
    // Through the execution stand-in: as the job's user, by execve, never as
    // root and never through a shell.
    RunRequest request{step_id + ".monitor",
                       options.owner.user,
                       {job.monitor, step_id, job.monitor_argument, state, std::to_string(status)},
                       options.time_limit,
                       job.initialdir,
                       {},
                       {}};
    RunOutcome outcome = requestRun(options.run_port, request, [](const RunStarted &) {});
    if (outcome.started.pid <= 0)
        dprintfx(DBG_ALWAYS, "%s: the monitor program of step %s was not run: %s.\n",
                 dprintf_command(), step_id.c_str(), outcome.started.message.c_str());
    else
        dprintfx(DBG_ALWAYS, "%s: the monitor program of step %s ran for %s and ended with %d.\n",
                 dprintf_command(), step_id.c_str(), state.c_str(), outcome.wait_status);
}
