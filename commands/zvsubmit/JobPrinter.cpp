#include "commands/zvsubmit/JobPrinter.h"

#include <ctime>
#include <iostream>
#include <string>

#include "lib/fwork/Printer.h"

namespace {

constexpr size_t LABEL_WIDTH = 26;

void banner(const char *text) {
    std::cout << text << std::endl;
}

std::string label(const std::string &name) {
    return name.size() < LABEL_WIDTH ? name + std::string(LABEL_WIDTH - name.size(), ' ') : name;
}

template <class T>
void line(const std::string &name, const T &value) {
    std::cout << label(name) << ":" << value << std::endl;
}

void line(const std::string &name, const string &value) {
    line(name, value.c_str());
}

void address(const std::string &name, const void *p) {
    line(name, p);
}

// The C library's text of the time ends the line itself.
void timeLine(const std::string &name, time_t t) {
    char text[64];
    std::cout << label(name) << ":" << (ctime_r(&t, text) != nullptr ? text : "\n") << std::flush;
}

const char *truth(bool b) {
    return b ? "TRUE " : "FALSE";
}

// The name of v in names; empty outside the table.
template <size_t N>
const char *named(int v, const char *const (&names)[N]) {
    return v >= 0 && static_cast<size_t>(v) < N ? names[v] : "";
}

const char *const MODES[] = {"SERIAL", "PARALLEL", "PVM", "NQS", "HALVEX"};
const char *const SHARINGS[] = {"SHARED", "SHARED_STEP", "NOT_SHARED_STEP", "NOT_SHARED",
                                "SLICE_NOT_SHARED"};
const char *const CHECKPOINTS[] = {"USER_INITIATED", "SYSTEM_INITIATED", "CHECKPOINT_NO",
                                   "CHECKPOINT_YES", "CHECKPOINT_REF",   "CHECKPOINT_INTERVAL"};
const char *const HOLDS[] = {"NO_HOLD", "USER_HOLD", "SYSTEM_HOLD", "USERSYS_HOLD", "REF_HOLD"};
const char *const NOTIFICATIONS[] = {"NOTIFY_ALWAYS", "NOTIFY_ERROR",    "NOTIFY_START",
                                     "NOTIFY_NEVER",  "NOTIFY_COMPLETE", "NOTIFY_REF"};
const char *const ADAPTER_SHARINGS[] = {"SHARED", "STEP_SHARED", "NOT_SHARED"};
const char *const SUBSYSTEMS[] = {"IP", "US"};
const char *const TASK_TYPES[] = {"UNSPECIFIED", "MASTER", "PARALLEL"};

// The step's sharing as this listing numbers it.
int sharing(const Step &step) {
    switch (step.nodeUsage()) {
        case Step::SHARED:
            return 0;
        case Step::NOT_SHARED:
            return 3;
        case Step::SLICE_NOT_SHARED:
            return 4;
    }
    return -1;
}

void limitLine(const char *name, const ZvLimit &l) {
    std::cout << label(std::string("StepVars::") + name) << ": S = " << l.soft()
              << "  H = " << l.hard() << std::endl;
}

}  // namespace

int print_job(Job *job) {
    if (Printer *p = Printer::defPrinter()) p->openCatalog("zorva.cat");
    banner("---------- print_job        ----------");
    address("Job::", job);
    line("Job::number", job->number());
    line("Job::name()", job->jobName());
    line("Job::scheddHost", job->scheddHost());
    line("Job::submitHost", job->submitHost());
    timeLine("Job::queued", job->queued());
    timeLine("Job::completed", job->completed());
    line("Job::isBatch", truth(job->step_type() == Job::BATCH));
    line("Job::isInteractive", truth(job->step_type() == Job::INTERACTIVE));
    print_credential(&job->credential());
    print_environment(job);
    print_steplist(&job->stepList());
    line("Job::stepCount", job->stepCount());
    Job::step_cursor_t c = nullptr;
    for (JobStep *s = job->getFirstJobStep(c); s != nullptr; s = job->getNextJobStep(c))
        if (auto *step = dynamic_cast<Step *>(s)) print_step(step);
    banner("---------- print_job        ----------");
    return 0;
}

int print_steplist(StepList *steps) {
    banner("---------- print_steplist   ----------");
    address("StepList::", steps);
    line("StepList::stepCount", steps->size());
    StepList::cursor_t c = nullptr;
    steps->reset(c);
    for (JobStep *s = steps->next(c); s != nullptr; s = steps->next(c))
        address("StepList::jobstep", s);
    banner("---------- print_steplist   ----------");
    return 0;
}

int print_credential(Credential *credential) {
    banner("---------- print_credential ----------");
    address("Credential::", credential);
    line("Credential::uname", credential->uname());
    line("Credential::uid", static_cast<unsigned>(credential->uid()));
    line("Credential::gname", credential->gname());
    line("Credential::gid", static_cast<unsigned>(credential->gid()));
    // A credential here carries neither token: both show as null.
    address("Credential::afsToken", nullptr);
    address("Credential::dce_env", nullptr);
    banner("---------- print_credential ----------");
    return 0;
}

int print_environment(Job *job) {
    banner("---------- print_environment ---------");
    // The job keeps no environment of its own per step yet: each entry is
    // missing.
    for (int i = 0; i < job->stepCount(); i++) address("Job::Environment", nullptr);
    banner("---------- print_environment ---------");
    return 0;
}

int print_step(Step *step) {
    banner("---------- print_step       ----------");
    address("Step::", step);
    line("Step::name", step->stepName());
    line("Step::number", step->number());
    line("Step::mode", named(step->mode(), MODES));
    line("Step::isSerial", truth(step->mode() == Step::SERIAL));
    line("Step::isParallel", truth(step->mode() == Step::PARALLEL));
    line("Step::isHalvex", truth(step->mode() == Step::HALVEX));
    line("Step::isPVM", truth(step->mode() == Step::PVM));
    line("Step::isNQS", truth(step->mode() == Step::NQS));
    line("Step::dependency", step->dependency());
    line("Step::prio - JCL", step->prio());
    line("Step::userSysprio", step->userSysprio());
    line("Step::groupSysprio", step->groupSysprio());
    line("Step::classSysprio", step->classSysprio());
    line("Step::sysprio", step->sysprio());
    // The step holds no tracker and no umask of its own.
    line("Step::tracker", "");
    line("Step::trackerArgs", "");
    line("Step::umask", "");
    line("Step::node_topology", step->nodeTopology());
    line("Step::island_count", std::to_string(step->getNumIslandsPreferred()) + "," +
                                   std::to_string(step->getNumIslandsNonPreferred()));
    const int shared = sharing(*step);
    line("Step::sharing", named(shared, SHARINGS));
    line("Step::isShared", truth(shared == 0));
    line("Step::isSharedStep", truth(shared == 1));
    line("Step::isNotSharedStep", truth(shared == 2));
    line("Step::isNotShared", truth(shared == 3));
    line("Step::isSliceNotShared", truth(shared == 4));
    std::cout << std::endl;
    const struct {
        int bit;
        const char *word;
    } FLAGS[] = {{Step::FLAG_SYSTEM_HOLD, "SYSTEM_HOLD"},
                 {Step::FLAG_USER_HOLD, "USER_HOLD"},
                 {Step::FLAG_BULKXFER, "BULKXFER"},
                 {Step::FLAG_IMMEDIATE, "IMMEDIATE"},
                 {Step::FLAG_NO_ALLOCATE, "NO_ALLOCATE"}};
    for (const auto &f : FLAGS)
        if ((step->flags() & f.bit) != 0) line("Step::flags()", f.word);
    std::cout << std::endl;
    for (int i = 0; i < step->adapterReqCount(); i++)
        print_adapter_requirements(step->adapterReq(i));
    print_stepvars(&step->stepVars());
    line("Step::nodeCount", step->nodeCount());
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c)) print_node(n);
    banner("---------- print_step       ----------");
    return 0;
}

int print_stepvars(StepVars *vars) {
    banner("---------- print_stepvars   ----------");
    address("StepVars::", vars);
    line("StepVars::disk", vars->disk());
    line("StepVars::imageSize", vars->imageSize());
    line("StepVars::userPriority", vars->userPriority());
    line("StepVars::account", vars->account());
    line("StepVars::comment", vars->comment());
    line("StepVars::group", vars->group());
    line("StepVars::jobClass", vars->jobClass());
    line("StepVars::shell", vars->shell());
    line("StepVars::initialDir", vars->initialDir());
    line("StepVars::inputFile", vars->inputFile());
    line("StepVars::outputFile", vars->outputFile());
    line("StepVars::errorFile", vars->errorFile());
    timeLine("Stepvars::startdate", vars->startdate());
    line("StepVars::checkpoint", named(vars->checkpoint(), CHECKPOINTS));
    line("StepVars::ckptDir", vars->ckptDir());
    line("StepVars::ckptExecuteDir", vars->ckptExecuteDir());
    const int source = vars->ckptExecDirSrc();
    line("StepVars::ckptExecDirSrc", source == 1   ? "FROM_CONFIG"
                                     : source == 2 ? "FROM_JOB"
                                                   : "NOT_SET");
    line("StepVars::ckptFile", vars->ckptFile());
    const int flags = vars->flags();
    line("StepVars::restart_from_ckpt:", truth((flags & STEPVARS_FLAG_RESTART_FROM_CKPT) != 0));
    line("StepVars::restart_on_same_nodes:",
         truth((flags & STEPVARS_FLAG_RESTART_ON_SAME_NODES) != 0));
    line("StepVars::hold", named(vars->hold(), HOLDS));
    line("StepVars::notification", named(vars->notification(), NOTIFICATIONS));
    line("StepVars::notifyUser", vars->notifyUser());
    line("StepVars::restart", (flags & STEPVARS_FLAG_RESTART) != 0 ? "YES" : "NO");
    line("StepVars::cluster_option", vars->clusterOption());
    const StepVars &v = *vars;
    limitLine("ckptTimeLimit", v.ckptTimeLimit());
    limitLine("coreLimit", v.coreLimit());
    limitLine("cpuLimit", v.cpuLimit());
    limitLine("dataLimit", v.dataLimit());
    limitLine("asLimit", v.asLimit());
    limitLine("nprocLimit", v.nprocLimit());
    limitLine("memlockLimit", v.memlockLimit());
    limitLine("locksLimit", v.locksLimit());
    limitLine("nofileLimit", v.nofileLimit());
    limitLine("fileLimit", v.fileLimit());
    limitLine("rssLimit", v.rssLimit());
    limitLine("stackLimit", v.stackLimit());
    limitLine("stepCpuLimit", v.stepCpuLimit());
    limitLine("wallClockLimit", v.wallClockLimit());
    line("StepVars::machine_order", vars->machine_order() == 0 ? "MACHPRIO" : "CPUS ");
    const Bound<int> &blocking = vars->blocking();
    if (blocking._type == Bound<int>::UNSPECIFIED)
        line("StepVars::blocking", "UNSPECIFIED");
    else if (blocking._type == Bound<int>::UNLIMITED)
        line("StepVars::blocking", "UNLIMITED");
    else
        line("StepVars::blocking", blocking._value);
    line("StepVars::hxRequirements", vars->hxRequirements());
    std::cout << "StepVars::hxNodeConfiguration :" << vars->hxNodeConfiguration().c_str()
              << std::endl;
    banner("---------- print_envref     ----------");
    EnvRef &ref = vars->envRef();
    address("StepVars::EnvRef", &ref);
    Vector<string> *texts = ref.vector();
    address("EnvRef::Vector<string>", texts);
    if (texts != nullptr)
        for (int i = 0; i < texts->size(); i++)
            std::cout << "EnvRef::" << (*texts)[i].c_str() << std::endl;
    banner("---------- print_envref     ----------");
    banner("---------- print_stepvars   ----------");
    return 0;
}

int print_adapter_requirements(const AdapterReq *req) {
    banner("---------- print_adapter    ----------");
    address("AdapterReq::", req);
    line("AdapterReq::name", req->name);
    line("AdapterReq::comm", req->comm);
    line("AdapterReq::sharing", named(req->sharing, ADAPTER_SHARINGS));
    line("AdapterReq::isSHARED", truth(req->sharing == AdapterReq::SHARED));
    line("AdapterReq::isSTEP_SHARED", truth(req->sharing == AdapterReq::STEP_SHARED));
    line("AdapterReq::isNOT_SHARED", truth(req->sharing == AdapterReq::NOT_SHARED));
    line("AdapterReq::subsystem", named(req->subsystem, SUBSYSTEMS));
    line("AdapterReq::isIP", truth(req->subsystem == AdapterReq::IP));
    line("AdapterReq::isUS", req->subsystem == AdapterReq::US ? "TRUE" : "FALSE");
    // A requirement holds no communication level of its own.
    line("AdapterReq::comm_level", "");
    line("AdapterReq::instances", req->instances);
    banner("---------- print_adapter    ----------");
    return 0;
}

int print_node(Node *node) {
    banner("---------- print_node       ----------");
    address("Node::", node);
    // Nodes carry no name of their own.
    line("Node::name", "");
    line("Node::minInstances", node->minInstances());
    line("Node::maxInstances", node->maxInstances());
    line("Node::preferences", node->preferences());
    line("Node::requirements", node->requirements());
    line("Node::taskCount", node->taskCount());
    UiList<Task>::cursor_t c = nullptr;
    for (Task *t = node->getFirstTask(c); t != nullptr; t = node->getNextTask(c)) print_task(t);
    banner("---------- print_node       ----------");
    return 0;
}

int print_task(Task *task) {
    banner("---------- print_task       ----------");
    address("Task::", task);
    line("Task::isMaster", truth(task->taskType() == Task::MASTER));
    line("Task::parallelType", named(task->taskType(), TASK_TYPES));
    line("Task::numTasks", task->instances());
    // Read through a const task: a task without a program of its own shows
    // the shared empty one, and printing makes none.
    print_taskvars(&static_cast<const Task *>(task)->taskVars());
    banner("---------- print_task       ----------");
    return 0;
}

int print_taskvars(const TaskVars *vars) {
    banner("---------- print_taskvars   ----------");
    address("TaskVars::", vars);
    line("TaskVars::executable", vars->executable());
    line("TaskVars::execArgs", vars->execArgs());
    line("TaskVars::execBase", vars->execBase());
    line("TaskVars::execPath", vars->execPath());
    line("TaskVars::taskExec..", vars->taskExec());
    line("TaskVars::taskExecArgs", vars->taskExecArgs());
    line("TaskVars::taskExecBase", vars->taskExecBase());
    line("TaskVars::taskExecPath", vars->taskExecPath());
    line("TaskVars::execSize", vars->execSize());
    banner("---------- print_taskvars   ----------");
    return 0;
}
