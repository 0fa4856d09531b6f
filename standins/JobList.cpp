#include "standins/JobList.h"

#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Specification.h"

namespace {

// A step as its job-queue daemon hands it in: its attributes, then its
// nodes.
class ListedStep : public Step {
public:
    int encode(NetStream &s) override { return Step::encode(s) && routeNodes(s); }
};

Node *nodeOf(const StandinNode &given) {
    auto *node = new Node;
    node->instances(given.min_machines, given.max_machines);
    auto *task = new Task(Task::UNSPECIFIED, given.tasks);
    for (const auto &[name, amount] : given.resources)
        task->addResourceReq(new ZvResourceReq(name.c_str(), amount));
    node->addTask(task);
    return node;
}

// One listed entry as a step of its job.
Step *listedStep(const JobOwner &owner, const ListedJob &listed) {
    Step *step = new ListedStep;
    step->id(listedStepId(owner.host, listed.number, listed.step).c_str());
    step->number(listed.step);
    step->insertState(static_cast<Step::state_code>(listed.state));
    // Its reports carry the dispatch time; a central manager that
    // relearns the step takes only those that match it.
    step->dispatched(listed.dispatched);
    step->stepVars().jobClass(listed.job_class.c_str());
    step->stepVars().insert(ZV_VarStepVarsGroup, Element::allocate_string(owner.group.c_str()));
    // A started step names where it runs, so that a central manager that
    // restarted keeps it there and starts it no second time.
    Vector<string> machines;
    for (const std::string &m : listed.machines) machines.insert(string(m.c_str()));
    step->runningOn(machines);
    if (listed.wall_clock_limit > 0)
        step->stepVars().wallClockLimit().hard(listed.wall_clock_limit);
    if (listed.node.given()) step->addNode(nodeOf(listed.node));
    return step;
}

}  // namespace

std::string listedStepId(const std::string &host, int number, int step) {
    return host + "." + std::to_string(number) + "." + std::to_string(step);
}

std::vector<std::string> startedOn(Step &step) {
    std::vector<std::string> names;
    const Vector<string> named = step.runningOnNames();
    for (int i = 0; i < named.size(); i++) names.emplace_back(named[i].c_str());
    return names;
}

bool routeJobs(NetStream &s, const JobOwner &owner, const std::vector<ListedJob> &jobs,
               time_t queued) {
    for (size_t at = 0; at < jobs.size();) {
        Job *job = new Job;
        job->get_ref("routeJobList");
        job->scheddHost(owner.host.c_str());
        job->number(jobs[at].number);
        job->createId();
        job->queued(queued);
        job->credentialUser(owner.user.c_str());
        for (; at < jobs.size() && jobs[at].number == job->number(); at++)
            job->addStep(listedStep(owner, jobs[at]));
        bool ok = Element::route(s, job) > 0;
        job->rel_ref("routeJobList");
        if (!ok) return false;
    }
    return true;
}

bool routeJobList(NetStream &s, const JobOwner &owner, const std::vector<ListedJob> &jobs,
                  time_t queued) {
    if (!routeJobs(s, owner, jobs, queued)) return false;
    Element *end = Element::allocate_int(0);
    bool ok = Element::route(s, end) > 0;
    end->deallocate();
    return ok;
}
