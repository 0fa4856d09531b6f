// The node, task, task-instance, machine, CPU-usage, usage, limits and
// adapter-requirement records of a step record.
#include "commands/zvq/ZvqRecordParts.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "commands/zvq/ZvqRecordAlloc.h"
#include "lib/config/ZvMachine.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/job/Task.h"
#include "lib/job/TaskInstance.h"
#include "lib/util/AttributedSet.h"

namespace {

// A soft value above its hard one, or unlimited under a limited hard one
// (-1 is no limit), comes down to the hard value.
void AdjustSoftLimit64(int64_t &hard, int64_t &soft) {
    // With hard 100, a soft value of 200 or -1 becomes 100, while 50 stays. With hard -1 nothing
    // changes, and a hard limit of 0 counts as a limit, so it pulls any other soft value to 0.
    if (hard >= 0 && (soft < 0 || soft > hard)) soft = hard;
}

// Values out of range stop at the nearest end. 3000000000 becomes 2147483647; a plain cast would
// make it negative, and a negative limit means no limit.
int32_t to_int32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void AdjustSoftLimit32(int32_t &hard, int32_t &soft) {
    if (hard >= 0 && (soft < 0 || soft > hard)) soft = hard;
}

// Writes both values through the references and adjusts only these copies; the step's own limit
// object stays as it is.
void copy_pair(const ZvLimit &limit, int64_t &hard, int64_t &soft) {
    hard = limit.hard();
    soft = limit.soft();
    AdjustSoftLimit64(hard, soft);
}

string amount_text(uint64_t amount) {
    // Room enough for the 20 digits of the largest 64-bit amount and the closing null.
    char buf[24];
    snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(amount));
    return string(buf);
}

// The names are compared without regard to case. Only these resources are shown with a byte unit
// in a task's text; others keep their plain number.
bool is_memory_request(const string &name) {
    return strcasecmpx(name.c_str(), "ConsumableMemory") == 0 ||
           strcasecmpx(name.c_str(), "ConsumableVirtualMemory") == 0 ||
           strcasecmpx(name.c_str(), "ConsumableLargePageMemory") == 0;
}

// The abbreviated byte form of an amount: the largest unit that leaves a
// whole number of at least 1, with up to three decimals cut at the end.
string AbbreviatedByteFormat3(uint64_t bytes) {
    static const char *const UNITS[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    int unit = 0;
    double value = static_cast<double>(bytes);
    // 1536 is divided once and gives 1.5 with "kb"; 1023 is not divided and stays in "b". The
    // bound of 6 keeps unit inside UNITS, and the largest 64-bit amount comes to about 16 "eb".
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        unit++;
    }
    char buf[48];
    snprintf(buf, sizeof buf, "%.3f", value);
    // "1.500" is cut to "1.5". "100.000" loses its zeros only as far as the point, which then goes
    // too, leaving "100". The point always stops the loop, so zeros of the whole part are kept.
    char *end = buf + strlenx(buf) - 1;
    while (*end == '0') *end-- = '\0';
    if (*end == '.') *end = '\0';
    string text(buf);
    text += UNITS[unit];
    return text;
}

// The machine's state in the step's machine status set; the steps of a
// reply carry their machines by name only (40051), so none is in a set.
const char *machine_state(Step *, const char *) {
    return "IDLE";
}

// A name-only machine record.
ZVQ_MACH *name_only_mach(const char *name) {
    // The other fields stay zero from zvq_new, so the record can go through Free_ZVQ_MACH like a
    // full one.
    ZVQ_MACH *m = zvq_new<ZVQ_MACH>();
    m->name = zvq_dup(name);
    return m;
}

}  // namespace

// How much is filled depends on the arguments: the name always, the status only with a step, the
// CPU entries only with a node that holds a usage for this machine.
ZVQ_MACH *Create_ZVQ_MACH(Machine *machine, Step *step, Node *node) {
    if (machine == nullptr) return nullptr;
    ZVQ_MACH *m = name_only_mach(machine->name());
    if (step != nullptr) m->status = zvq_dup(machine_state(step, machine->name()));
    if (node == nullptr) return m;
    // The usage set is the node's, found through the machine's own link.
    NodeMachineUsage *usage = nullptr;
    // The machine is matched by address, not by name. Its usage is read in the loop body while
    // link still stands on the matching entry, before the loop moves the cursor on.
    Node::machine_cursor_t link = nullptr;
    for (Machine *at = node->getFirstMachine(link); at != nullptr && usage == nullptr;
         at = node->getNextMachine(link))
        if (at == machine) usage = node->machineUsage(link);
    if (usage == nullptr) return m;
    SimpleVector<CpuUsage *> &cpus = usage->cpuUsages();
    // For an empty set the count is 0 and zvq_list returns null, so readers must go by the count
    // before they touch the array.
    m->task_cpu_count = cpus.size();
    m->task_cpu = zvq_list<ZVQ_TASK_CPU>(cpus.size());
    for (int i = 0; i < cpus.size(); i++) m->task_cpu[i] = Create_ZVQ_TASK_CPU(cpus[i]);
    return m;
}

// Releases what the record holds but not the record's own block. zvq_free_list deletes the block
// for list entries; for a single record the caller does it. The other Free functions here follow
// the same rule.
void Free_ZVQ_MACH(ZVQ_MACH *mach) {
    if (mach == nullptr) return;
    zvq_free_text(mach->name);
    zvq_free_text(mach->virtual_addr);
    zvq_free_text(mach->status);
    zvq_free_list(mach->task_cpu, mach->task_cpu_count, Free_ZVQ_TASK_CPU);
}

ZVQ_TASK_CPU *Create_ZVQ_TASK_CPU(CpuUsage *usage) {
    if (usage == nullptr) return nullptr;
    ZVQ_TASK_CPU *cpu = zvq_new<ZVQ_TASK_CPU>();
    cpu->cpu_usage_string = zvq_dup(string(usage->cpuBArray));
    return cpu;
}

void Free_ZVQ_TASK_CPU(ZVQ_TASK_CPU *cpu) {
    if (cpu != nullptr) zvq_free_text(cpu->cpu_usage_string);
}

ZVQ_TASK_INST *Create_ZVQ_TASK_INST(TaskInstance *inst, ZVQ_TASK *p_task) {
    if (inst == nullptr) return nullptr;
    ZVQ_TASK_INST *ti = zvq_new<ZVQ_TASK_INST>();
    ti->id = inst->id();
    ti->state_name = zvq_dup(inst->stateName());
    if (inst->machine() != nullptr) ti->machine = name_only_mach(inst->machine()->name());
    // Always one entry, also for an instance that uses no CPU.
    CpuUsage copy(inst->cpuUsage());
    ti->task_cpu_count = 1;
    ti->task_cpu = zvq_list<ZVQ_TASK_CPU>(1);
    ti->task_cpu[0] = Create_ZVQ_TASK_CPU(&copy);
    // A link back to the owner, which Free_ZVQ_TASK_INST does not follow; the task frees its
    // instances, not the other way round.
    ti->p_task = p_task;
    return ti;
}

void Free_ZVQ_TASK_INST(ZVQ_TASK_INST *inst) {
    if (inst == nullptr) return;
    zvq_free_text(inst->state_name);
    if (inst->machine != nullptr) {
        // Two steps are needed: the first releases the machine's texts and CPU entries, the second
        // its block.
        Free_ZVQ_MACH(inst->machine);
        delete inst->machine;
        inst->machine = nullptr;
    }
    zvq_free_list(inst->task_cpu, inst->task_cpu_count, Free_ZVQ_TASK_CPU);
}

ZVQ_TASK *Create_ZVQ_TASK(Task *task, ZVQ_NODE *p_node) {
    if (task == nullptr) return nullptr;
    ZVQ_TASK *t = zvq_new<ZVQ_TASK>();
    // Points at the library's own task. Free_ZVQ_TASK leaves it alone, so the record does not keep
    // that object alive.
    t->task_obj = task;
    t->parallel_type = task->taskType();
    // Equal entries once, in the order first met.
    SimpleVector<string> entries(0, 5);
    UiList<ZvResourceReq>::cursor_t c = nullptr;
    for (ZvResourceReq *r = task->getFirstResourceReq(c); r != nullptr;
         r = task->getNextResourceReq(c)) {
        // A request of 1536 reads "ConsumableMemory(1.5kb)" for that name and "name(1536)" for one
        // that is not a memory request. Since the whole entry is compared, the same name with two
        // different amounts gives two entries.
        string entry(r->name());
        entry += "(";
        entry += is_memory_request(r->name()) ? AbbreviatedByteFormat3(r->amount())
                                              : amount_text(r->amount());
        entry += ")";
        if (!entries.find(entry)) entries.insert(entry);
    }
    // The record owns the returned text, and Free_ZVQ_TASK releases it with free.
    t->consumable_res_req = VectorStringToChar3(&entries);
    if (t->consumable_res_req == nullptr) OutOfMemory();
    t->p_node = p_node;
    return t;
}

void Free_ZVQ_TASK(ZVQ_TASK *task) {
    if (task == nullptr) return;
    // The loop runs over the addresses of the members, so that zvq_free_text sets the members
    // themselves to null and not copies of the pointers.
    for (char **text : {&task->name, &task->executable, &task->exec_args, &task->exec_base,
                        &task->exec_path, &task->consumable_res_req})
        zvq_free_text(*text);
    zvq_free_list(task->task_inst, task->task_inst_count, Free_ZVQ_TASK_INST);
}

ZVQ_NODE *Create_ZVQ_NODE(Node *node, _zvq_step *p_step, Step *step) {
    if (node == nullptr) return nullptr;
    ZVQ_NODE *n = zvq_new<ZVQ_NODE>();
    n->node_obj = node;
    n->min_instances = node->minInstances();
    n->max_instances = node->maxInstances();
    n->requirements = zvq_dup(node->requirements());
    n->preferences = zvq_dup(node->preferences());

    // The count sizes the array, and the loop below is bounded by both the count and the end of
    // the list. Extra machines are not stored; if there are fewer, the remaining slots stay null,
    // which zvq_free_list skips.
    n->machine_count = node->machineCount();
    n->machine = zvq_list<ZVQ_MACH>(n->machine_count);
    Node::machine_cursor_t link = nullptr;
    int i = 0;
    for (Machine *m = node->getFirstMachine(link); m != nullptr && i < n->machine_count;
         m = node->getNextMachine(link))
        n->machine[i++] = Create_ZVQ_MACH(m, step, node);

    // An entry already contained in the text collected is left out, also
    // when it is only part of a longer entry.
    string collected;
    UiList<ZvResourceReq>::cursor_t c = nullptr;
    for (ZvResourceReq *r = node->getFirstResourceReq(c); r != nullptr;
         r = node->getNextResourceReq(c)) {
        string entry(r->name());
        entry += "(";
        // Here the amount is a plain number for memory too, unlike in a task's text: 1536 stays
        // "(1536)".
        entry += amount_text(r->amount());
        entry += ")";
        // If "ab(2)" is already collected, a later "b(2)" is found inside it and dropped, while
        // "b(3)" is added after a blank.
        if (strstr(collected.c_str(), entry.c_str()) != nullptr) continue;
        if (!collected.empty()) collected += " ";
        collected += entry;
    }
    n->consumable_res_req = zvq_dup(collected);

    n->task_count = node->taskCount();
    n->task = zvq_list<ZVQ_TASK>(n->task_count);
    UiList<Task>::cursor_t tc = nullptr;
    // The index is shared with the machine loop above and has to start again at 0 for the tasks.
    i = 0;
    for (Task *t = node->getFirstTask(tc); t != nullptr && i < n->task_count;
         t = node->getNextTask(tc))
        n->task[i++] = Create_ZVQ_TASK(t, n);
    n->p_step = p_step;
    return n;
}

// Frees the node's texts, machines and tasks. The links to the step record and to the library's
// node are not owned and are left as they are.
void Free_ZVQ_NODE(ZVQ_NODE *node) {
    if (node == nullptr) return;
    for (char **text :
         {&node->name, &node->requirements, &node->preferences, &node->consumable_res_req})
        zvq_free_text(*text);
    zvq_free_list(node->machine, node->machine_count, Free_ZVQ_MACH);
    zvq_free_list(node->task, node->task_count, Free_ZVQ_TASK);
}

ZVQ_USAGE *Create_ZVQ_USAGE(Step *step) {
    return step != nullptr ? Create_ZVQ_USAGE(step->runningOnNames()) : nullptr;
}

ZVQ_USAGE *Create_ZVQ_USAGE(const Vector<string> &names) {
    // No running machine means no usage record, so callers must expect null. With several
    // machines, only the first one is described.
    if (names.size() < 1) return nullptr;
    ZVQ_USAGE *u = zvq_new<ZVQ_USAGE>();
    u->running_host = zvq_dup(names[0]);
    // A machine the tool's configuration does not hold has the default
    // speed of a machine, taken once rather than from a machine made for
    // every step.
    static const double DEFAULT_SPEED = ZvMachine().get_machine_speed();
    u->machine_speed = DEFAULT_SPEED;
    if (Machine *m = Machine::find_machine(names[0].c_str(), 1)) {
        if (auto *zm = dynamic_cast<ZvMachine *>(m)) u->machine_speed = zm->get_machine_speed();
        // Gives back the reference from find_machine. It stands outside the cast test so that a
        // machine of another type is released too, and after the speed has been read.
        m->rel_ref(__PRETTY_FUNCTION__);
    }
    return u;
}

void Free_ZVQ_USAGE(ZVQ_USAGE *usage) {
    if (usage != nullptr) zvq_free_text(usage->running_host);
}

ZVQ_LIMITS *Create_ZVQ_LIMITS(StepVars *vars) {
    if (vars == nullptr) return nullptr;
    const StepVars &v = *vars;
    ZVQ_LIMITS *l = zvq_new<ZVQ_LIMITS>();
    copy_pair(v.cpuLimit(), l->cpu_hard_limit, l->cpu_soft_limit);
    copy_pair(v.dataLimit(), l->data_hard_limit, l->data_soft_limit);
    copy_pair(v.coreLimit(), l->core_hard_limit, l->core_soft_limit);
    copy_pair(v.fileLimit(), l->file_hard_limit, l->file_soft_limit);
    copy_pair(v.rssLimit(), l->rss_hard_limit, l->rss_soft_limit);
    copy_pair(v.stackLimit(), l->stack_hard_limit, l->stack_soft_limit);
    copy_pair(v.stepCpuLimit(), l->hard_cpu_step_limit, l->soft_cpu_step_limit);
    // The wall clock pair comes from the original limit of the step.
    copy_pair(v.origWallClockLimit(), l->hard_wall_clock_limit, l->soft_wall_clock_limit);
    // These two fields have 32 bits, so copy_pair does not fit. Both values are narrowed first and
    // compared afterwards: a hard limit of 5000000000 and a soft one of 4000000000 both end as
    // 2147483647, which needs no further change.
    l->ckpt_time_hard_limit = to_int32(v.ckptTimeLimit().hard());
    l->ckpt_time_soft_limit = to_int32(v.ckptTimeLimit().soft());
    AdjustSoftLimit32(l->ckpt_time_hard_limit, l->ckpt_time_soft_limit);
    copy_pair(v.asLimit(), l->as_hard_limit, l->as_soft_limit);
    copy_pair(v.nprocLimit(), l->nproc_hard_limit, l->nproc_soft_limit);
    copy_pair(v.memlockLimit(), l->memlock_hard_limit, l->memlock_soft_limit);
    copy_pair(v.locksLimit(), l->locks_hard_limit, l->locks_soft_limit);
    copy_pair(v.nofileLimit(), l->nofile_hard_limit, l->nofile_soft_limit);
    return l;
}

ZVQ_ADAPTER_REQ *Create_ZVQ_ADAPTER_REQ(AdapterReq *req) {
    if (req == nullptr) return nullptr;
    ZVQ_ADAPTER_REQ *a = zvq_new<ZVQ_ADAPTER_REQ>();
    a->name = zvq_dup(req->name);
    a->comm = zvq_dup(req->comm);
    a->subsystem = req->subsystem;
    a->sharing = req->sharing;
    // A requirement of this library names no service class.
    a->comm_level = 3;
    a->instances = req->instances;
    // Points at the library's requirement, which Free_ZVQ_ADAPTER_REQ does not release; only the
    // two copied texts belong to the record.
    a->req = req;
    return a;
}

void Free_ZVQ_ADAPTER_REQ(ZVQ_ADAPTER_REQ *req) {
    if (req == nullptr) return;
    zvq_free_text(req->name);
    zvq_free_text(req->comm);
}
