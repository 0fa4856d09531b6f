// The job queue tool's plain copies of a queried job: one job record per
// job, one step record per step, with the records of ZvqRecordParts.h below
// them. Every listing reads only these records. The conventions are those
// of ZvqRecordParts.h, except that a step record's own texts are copies in
// one block it owns (texts); in addition the job and the step record each
// hold a reference on their library object, given back by their release.
// Built, read and released on the tool's one thread.
#pragma once

#include <cstdint>

#include "commands/zvq/ZvqRecordParts.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class Job;
class StepScheduleResult;

// Values of _zvq_job::job_type.
enum ZVQJ_Flags : int {
    ZVQJ_SERIAL = 1,
    ZVQJ_PARALLEL = 2,
    ZVQJ_PVM = 4,
    ZVQJ_NQS = 8,  // never produced
};

// Bits of _zvq_step::flags.
enum ZVQS_Flags : int {
    ZVQS_USER_HOLD = 4,
    ZVQS_SYSTEM_HOLD = 8,
    ZVQS_REF_HOLD = 16,
    ZVQS_USER_INITIATED = 32,
    ZVQS_SYSTEM_INITIATED = 64,
    ZVQS_CHECKPOINT_NO = 128,
    ZVQS_CHECKPOINT_YES = 256,
    ZVQS_CHECKPOINT_INTERVAL = 512,
    ZVQS_SERIAL = 1024,
    ZVQS_PARALLEL = 2048,
    ZVQS_PVM = 4096,
    ZVQS_NQS = 8192,
    ZVQS_HALVEX = 16384,
    ZVQS_BATCH = 32768,
    ZVQS_INTERACTIVE = 65536,
    ZVQS_SHARED = 131072,
    ZVQS_SHARED_STEP = 262144,
    ZVQS_NOT_SHARED_STEP = 524288,
    ZVQS_NOT_SHARED = 1048576,
    ZVQS_NO_RESTART = 2097152,
    ZVQS_RESTART = 4194304,
    ZVQS_CHECKPOINTING = 8388608,
    ZVQS_RESTART_ON_SAME_NODES = 16777216,
    ZVQS_RESTART_FROM_CHECKPOINT = 33554432,
    ZVQS_SLICE_NOT_SHARED = 67108864,
    ZVQS_MOVE_JOB_HOLD = 134217728,
    ZVQS_FAVOREDJOB = 268435456,
    ZVQS_STAGE_IN_STEP = 536870912,
    ZVQS_STAGE_OUT_STEP = 1073741824,
};

// Declared for the switch table of a step; never filled.
struct _zvq_switch {
    int32_t dummy;
};
typedef struct _zvq_switch ZVQ_SWITCH;

struct _zvq_job;

struct _zvq_step_id {
    int32_t cluster;
    int32_t proc;
    char *from_host;
};

struct _zvq_step {
    struct _zvq_step_id id;
    char *name;
    int32_t step_mode;
    int32_t mpich_job;
    int32_t step_type;
    int64_t dispatch_time;
    int64_t eligible_time;
    int64_t start_time;
    int64_t hold_until;
    int64_t completion_date;
    int32_t completion_code;
    int32_t flags;   // ZVQS_Flags
    int32_t status;  // StepState, or 23 to 26 for the migration states
    int32_t prio;
    int32_t sysprio;
    int64_t user_hold_time;
    int32_t class_sysprio;
    int32_t group_sysprio;
    int32_t user_sysprio;
    int32_t queue_sysprio;
    int32_t prev_queue_sysprio;
    int32_t machine_count;
    ZVQ_MACH **machine;
    char *tracker;
    char *tracker_args;
    int32_t start_count;
    char *umask;
    int32_t sharing;
    char *dependency;
    char *dstgDependency;
    char *task_geometry;
    ZVQ_USAGE *usage;
    int32_t bulkxfer;
    int32_t rcxtblocks;
    int32_t adapter_req_count;
    ZVQ_ADAPTER_REQ **adapter_req;
    char *account;
    char *blocking;
    ZVQ_LIMITS *limits;
    int32_t checkpoint;
    char *jobclass;
    char *comment;
    char *env;
    char *err;
    int64_t image_size;
    char *iwd;
    char *parallel_path;
    char *shell;
    char *group_name;
    int32_t hold;
    char *in;
    char *out;
    int32_t notification;
    char *notify_user;
    int32_t restart;
    int64_t start_date;
    int32_t user_space_win;
    ZVQ_SWITCH *switch_table;
    int32_t node_count;
    ZVQ_NODE **node;
    struct _zvq_job *p_job;
    Step *step_obj;
    int64_t ckpt_start_time;
    int64_t last_good_ckpt_start_time;
    int32_t last_good_ckpt_elapse_time;
    int64_t last_fail_ckpt_start_time;
    int32_t accum_ckpt_time;
    int32_t restart_on_same_nodes;
    int32_t restart_from_checkpoint;
    char *ckpt_dir;
    char *ckpt_file;
    char *ckpt_execute_dir;
    char *reservation_id;
    char *requested_reservation_id;
    int32_t large_page;
    int32_t preemptable;
    const Vector<string> *preempt_wait_list;  // the step's; not owned
    int32_t preempt_wait_count;
    char *rset;
    char *mcm_affinity_options;
    char *task_affinity;
    int32_t cpus_per_core;
    int32_t parallel_threads;
    string psid;
    int32_t coschedule;
    int32_t smt_required;
    int32_t quorvex_job;
    int32_t quorvex_jobID;
    const StepScheduleResult *schedule_result;  // the step's; not owned
    int32_t fan_out;
    int32_t userxfer;
    char *recurring;
    char *striping_with_min_networks;
    char *soft;
    char *cluster_option;
    string preemptionlog;
    char *flexible_reservation_id;
    int32_t trace;
    char *topology_group;
    char *topology_require;
    int32_t island_count[2];
    int32_t ckpt_interval;
    int32_t energy_on;
    char *power_policy_tag;
    int32_t power_cpu_freq;
    double estimated_power;
    int32_t estimated_time;
    int32_t perf_degradation;
    int32_t energy_sav_pct;
    // Declared for the analysis listings; never filled here.
    void *bq_info;
    char **analysis_msgs[8];
    // The one heap block every text above points into (ZvqTextBlock).
    char *texts;
};
typedef struct _zvq_step ZVQ_STEP;

struct _zvq_job {
    int32_t version;  // always 10
    int32_t number;
    char *name;
    char *schedd_host;
    char *submit_host;
    int64_t q_date;
    int64_t completion_date;
    int32_t job_type;  // ZVQJ_Flags
    char *uname;
    uint32_t uid;
    char *gname;
    uint32_t gid;
    char *dce_principal;
    int32_t api_port;
    int32_t step_count;
    ZVQ_STEP **step;  // a slot a listing dropped is null
    Job *job_obj;
    char *scheduling_cluster;
    char *submitting_cluster;
    char *sending_cluster;
    char *user_requested_cluster;
    char *schedd_history;
    char *outbound_schedds;
    char *submitting_user;
    int32_t job_queue_key;
};
typedef struct _zvq_job ZVQ_JOB;

// How much of a step record is filled. STANDARD fills only what the
// standard listing reads (the id, the owner's job, state, flags, priority,
// system priority in queue, class, cluster option, preempting step, mode,
// type, and a machine list of the first machine alone, machine_count 1);
// every other field stays zero. Its records are a listing's alone.
enum class ZvqFill { ALL, STANDARD };

// With no_lists non-zero the machine and node lists of every step are left
// null (their counts still filled).
ZVQ_JOB *Create_ZVQ_JOB(Job *job, int no_lists, ZvqFill fill = ZvqFill::ALL);
ZVQ_STEP *Create_ZVQ_STEP(Step *step, ZVQ_JOB *p_job, int no_lists, ZvqFill fill = ZvqFill::ALL);
void Update_ZVQ_STEP(ZVQ_STEP *step);
ZVQ_SWITCH *Create_ZVQ_SWITCH(Step *step);
void Free_ZVQ_SWITCH(ZVQ_SWITCH *sw);
// Releases every step record (and frees its block) and the step array, the
// texts, and the job reference; the job record's own block is the caller's
// to delete. Nothing for null.
void Free_ZVQ_JOB(ZVQ_JOB *job);
// Releases what the step record owns and its step reference; its block is
// its owner's to delete. Nothing for null.
void Free_ZVQ_STEP(ZVQ_STEP *step);
