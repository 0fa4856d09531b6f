// The plain records below a step record of the job queue tool: node, task,
// task instance, machine, CPU usage, resource usage, limits and adapter
// requirement. Each is one zero-filled heap block (new T(), given back with
// delete); its texts are heap copies it owns (strdupx, given back with free;
// null: none); a list is a count and a null-terminated array (new[], given
// back with delete[]; null when the count is below 1). Pointers to library
// objects are back pointers that hold no reference. Built and released on
// the tool's one thread.
#pragma once

#include <cstdint>

class AdapterReq;
class CpuUsage;
class Machine;
class Node;
class Step;
class StepVars;
class Task;
class TaskInstance;
class string;
template <class T>
class Vector;

struct _zvq_step;

struct _zvq_task_cpu {
    char *cpu_usage_string;
};
typedef struct _zvq_task_cpu ZVQ_TASK_CPU;

struct _zvq_mach {
    char *name;
    char *virtual_addr;
    char *status;
    int32_t task_cpu_count;
    ZVQ_TASK_CPU **task_cpu;
};
typedef struct _zvq_mach ZVQ_MACH;

struct _zvq_task;

struct _zvq_task_inst {
    int32_t id;
    char *state_name;
    ZVQ_MACH *machine;
    int32_t task_cpu_count;
    ZVQ_TASK_CPU **task_cpu;
    struct _zvq_task *p_task;
};
typedef struct _zvq_task_inst ZVQ_TASK_INST;

struct _zvq_node;

struct _zvq_task {
    char *name;
    int32_t parallel_type;
    char *executable;
    char *exec_args;
    char *exec_base;
    char *exec_path;
    char *consumable_res_req;
    int64_t exec_size;
    int32_t task_inst_count;
    ZVQ_TASK_INST **task_inst;
    struct _zvq_node *p_node;
    Task *task_obj;
};
typedef struct _zvq_task ZVQ_TASK;

struct _zvq_node {
    char *name;
    int32_t min_instances;
    int32_t max_instances;
    char *requirements;
    char *preferences;
    int32_t machine_count;
    ZVQ_MACH **machine;
    int32_t task_count;
    ZVQ_TASK **task;
    struct _zvq_step *p_step;
    Node *node_obj;
    char *consumable_res_req;
    // Declared for the analysis listings; never filled here.
    void *bit_vector;
    char **analysis_msgs[2];
};
typedef struct _zvq_node ZVQ_NODE;

struct zvq_timeval {
    int64_t tv_sec;
    int64_t tv_usec;
};

struct rusage64 {
    struct zvq_timeval ru_utime;
    struct zvq_timeval ru_stime;
    int64_t ru_maxrss;
    int64_t ru_ixrss;
    int64_t ru_idrss;
    int64_t ru_isrss;
    int64_t ru_minflt;
    int64_t ru_majflt;
    int64_t ru_nswap;
    int64_t ru_inblock;
    int64_t ru_oublock;
    int64_t ru_msgsnd;
    int64_t ru_msgrcv;
    int64_t ru_nsignals;
    int64_t ru_nvcsw;
    int64_t ru_nivcsw;
};

struct _zvq_usage {
    char *running_host;
    double machine_speed;
    struct rusage64 starter;
    struct rusage64 step;
};
typedef struct _zvq_usage ZVQ_USAGE;

struct _zvq_limits {
    int64_t cpu_hard_limit;
    int64_t cpu_soft_limit;
    int64_t data_hard_limit;
    int64_t data_soft_limit;
    int64_t core_hard_limit;
    int64_t core_soft_limit;
    int64_t file_hard_limit;
    int64_t file_soft_limit;
    int64_t rss_hard_limit;
    int64_t rss_soft_limit;
    int64_t stack_hard_limit;
    int64_t stack_soft_limit;
    int64_t hard_cpu_step_limit;
    int64_t soft_cpu_step_limit;
    int64_t hard_wall_clock_limit;
    int64_t soft_wall_clock_limit;
    int32_t ckpt_time_hard_limit;
    int32_t ckpt_time_soft_limit;
    int64_t as_hard_limit;
    int64_t as_soft_limit;
    int64_t nproc_hard_limit;
    int64_t nproc_soft_limit;
    int64_t memlock_hard_limit;
    int64_t memlock_soft_limit;
    int64_t locks_hard_limit;
    int64_t locks_soft_limit;
    int64_t nofile_hard_limit;
    int64_t nofile_soft_limit;
};
typedef struct _zvq_limits ZVQ_LIMITS;

struct _zvq_adapter_req {
    char *name;
    char *comm;
    int32_t subsystem;
    int32_t sharing;
    int32_t comm_level;
    int32_t instances;
    int32_t rcxtblocks;
    AdapterReq *req;
};
typedef struct _zvq_adapter_req ZVQ_ADAPTER_REQ;

// Each creator returns null for a null object; running out of memory ends
// the tool (7315-010, exit 1).
ZVQ_NODE *Create_ZVQ_NODE(Node *node, struct _zvq_step *p_step, Step *step);
ZVQ_TASK *Create_ZVQ_TASK(Task *task, ZVQ_NODE *p_node);
ZVQ_TASK_INST *Create_ZVQ_TASK_INST(TaskInstance *inst, ZVQ_TASK *p_task);
// With a step the record carries the machine's state in the step's machine
// status set ("IDLE" when it is not there); with a node, its CPU usages in
// the node's machine usage. Either may be null.
ZVQ_MACH *Create_ZVQ_MACH(Machine *machine, Step *step, Node *node);
ZVQ_TASK_CPU *Create_ZVQ_TASK_CPU(CpuUsage *usage);
// Null also for a step with no machine.
ZVQ_USAGE *Create_ZVQ_USAGE(Step *step);
// The same from a step's machines, already gathered (runningOnNames).
ZVQ_USAGE *Create_ZVQ_USAGE(const Vector<string> &running_on);
ZVQ_LIMITS *Create_ZVQ_LIMITS(StepVars *vars);
ZVQ_ADAPTER_REQ *Create_ZVQ_ADAPTER_REQ(AdapterReq *req);

// Each releases what its record owns and does nothing for null; the
// record's own block is its owner's to free. A limits record owns nothing.
void Free_ZVQ_NODE(ZVQ_NODE *node);
void Free_ZVQ_TASK(ZVQ_TASK *task);
void Free_ZVQ_TASK_INST(ZVQ_TASK_INST *inst);
void Free_ZVQ_MACH(ZVQ_MACH *mach);
void Free_ZVQ_TASK_CPU(ZVQ_TASK_CPU *cpu);
void Free_ZVQ_USAGE(ZVQ_USAGE *usage);
void Free_ZVQ_ADAPTER_REQ(ZVQ_ADAPTER_REQ *req);
