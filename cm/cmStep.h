// The central manager's job step: every step the library builds in the
// central manager is one (cm::allocStep). Steps are reference counted with
// get_ref and rel_ref, each given the caller's name.
#pragma once

#include "lib/job/Step.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class ClassRec;
class cmMachine;

class cmStep : public Step {
public:
    // Bit 0 of cm_step_flags: the step waits to be reported again by its
    // job-queue daemon.
    static constexpr unsigned CM_STEP_VERIFY = 0x1;

    cmStep();
    ~cmStep() override {}

    // The step's own lock ("Lock for Step %s").
    Semaphore &stepLock() { return sem; }
    // The query copy; read under step_for_query_lock held for read. Null
    // while the cluster keeps no query copies.
    cmStep *getStepForQuery() { return step_for_query; }
    // Written when an index is scanned without a visitor.
    void print_contents();

    unsigned cm_step_flags;
    ClassRec *class_rec;
    // Microseconds on the scale of cm::get_based_time.
    double step_stamp;
    bool secondary_coschedule_step;
    Semaphore step_for_query_lock;
    cmMachine *cm_machine;
    // Names of the step's machines found down and not yet reported.
    Vector<string> machine_down;
    string distribute_job_messages;
    Semaphore _scale_across_lock;

private:
    cmStep *step_for_query;  // guarded by step_for_query_lock
};

// Orderings of the step indexes: the step already in the tree first, the
// searched one (or its identifier) second.
int step_id_compare(void *in_tree, void *id);
int step_compare(void *in_tree, void *other);
int step_prio_compare(void *in_tree, void *other);
// Time orderings of the step time-delay queues.
int step_rejected_date_compare(void *in_tree, void *other);
int step_wallclock_hard_date_compare(void *in_tree, void *other);
int step_wallclock_soft_date_compare(void *in_tree, void *other);
int step_assigned_date_compare(void *in_tree, void *other);
int step_date_compare(void *in_tree, void *other);
