/*
 * Moves a job submission and its answer across a stream, and builds the step list of a submission
 * from a Job. The same routines encode and decode, the direction coming from the stream, so the
 * order of the calls is the wire format and a change to it affects both sides. A Router carries
 * the stream, the reason for a failure and the running byte total through one record.
 */
#include "lib/api/SubmitRecord.h"

#include "lib/fwork/NetStream.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/job/Task.h"
#include "lib/job/TaskVars.h"

namespace {

// Routes texts and counts either way, keeping the bytes decoded under the
// record's bound.
class Router {
public:
    Router(NetStream &s, std::string &why) : s(s), why(why) {}

    bool text(std::string &t) {
        // Decoding starts from an empty text, whatever t held.
        string v(s.is_encode() ? t.c_str() : "");
        if (!s.route(v)) return fail("a text cannot be routed");
        if (s.is_decode()) {
            // The total runs over all texts of this Router, so many short texts reach the bound
            // just as one long one does.
            bytes += static_cast<size_t>(v.length());
            if (bytes > SUBMIT_MAX_BYTES) return fail("its texts are longer than the bound");
            t.assign(v.c_str(), static_cast<size_t>(v.length()));
        }
        return true;
    }
    // A count the decoder holds to 0..max.
    bool count(size_t &n, size_t max, const char *what) {
        int v = static_cast<int>(n);
        if (!s.route(v)) return fail("a count cannot be routed");
        // Checked before the callers size a vector with the count, so a decoded number cannot ask
        // for more than max entries.
        if (v < 0 || static_cast<size_t>(v) > max)
            return fail(std::string("more than ") + std::to_string(max) + " " + what);
        n = static_cast<size_t>(v);
        return true;
    }
    bool integer(int &v) { return s.route(v) || fail("a number cannot be routed"); }
    bool integer(int64_t &v) { return s.route(v) || fail("a number cannot be routed"); }

    bool fail(const std::string &reason) {
        why = reason;
        return false;
    }

private:
    NetStream &s;
    std::string &why;
    size_t bytes = 0;
};

bool routeStep(Router &r, SubmittedStep &step) {
    size_t args = step.arguments.size();
    if (!r.integer(step.number) || !r.text(step.job_class) || !r.text(step.executable) ||
        !r.count(args, SUBMIT_MAX_ARGS, "arguments"))
        return false;
    // When encoding, the size is unchanged and the resize does nothing; when decoding, it makes
    // the slots that the loop fills.
    step.arguments.resize(args);
    for (std::string &a : step.arguments)
        if (!r.text(a)) return false;
    return r.text(step.initialdir) && r.text(step.output) && r.text(step.error) &&
           r.integer(step.wall_clock_limit);
}

}  // namespace

bool routeSubmission(NetStream &s, JobSubmission &job, std::string &why) {
    Router r(s, why);
    size_t steps = job.steps.size();
    if (!r.text(job.credential) || !r.text(job.monitor_program) || !r.text(job.monitor_argument) ||
        !r.count(steps, SUBMIT_MAX_STEPS, "steps"))
        return false;
    if (s.is_decode() && steps == 0) return r.fail("it holds no step");
    job.steps.resize(steps);
    for (SubmittedStep &step : job.steps)
        if (!routeStep(r, step)) return false;
    return true;
}

bool routeSubmitAnswer(NetStream &s, int &number, std::string &refusal) {
    // The reason for a failure stays local: the caller learns only that routing failed.
    std::string why;
    Router r(s, why);
    return r.integer(number) && r.text(refusal);
}

std::vector<SubmittedStep> submittedSteps(Job &job) {
    std::vector<SubmittedStep> out;
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job.getFirstJobStep(link); js != nullptr; js = job.getNextJobStep(link)) {
        auto *step = dynamic_cast<Step *>(js);
        // Steps of another class are passed over, so the result may be shorter than the job's step
        // list.
        if (step == nullptr) continue;
        SubmittedStep s;
        s.number = step->number();
        const StepVars &v = step->stepVars();
        s.job_class = v.jobClass().c_str();
        s.initialdir = v.initialDir().c_str();
        s.output = v.outputFile().c_str();
        s.error = v.errorFile().c_str();
        s.wall_clock_limit = v.wallClockLimit().hard();
        // The program is the first task's: the file gives every step one.
        UiList<Node>::cursor_t nc = nullptr;
        Node *node = step->getFirstNode(nc);
        UiList<Task>::cursor_t tc = nullptr;
        Task *task = node != nullptr ? node->getFirstTask(tc) : nullptr;
        // Without a node or a task the step is still listed, with an empty executable and no
        // arguments.
        if (task != nullptr) {
            const TaskVars &tv = task->taskVars();
            s.executable = tv.executable().c_str();
            s.arguments = tv.argumentWords();
        }
        out.push_back(std::move(s));
    }
    return out;
}
