// The visitor of a set of steps. A scan of the central manager's containers
// (cm::scan_steps) collects, each with one reference, the steps check_step
// accepts; the list may be widened to whole coscheduled or recurring
// groups; process_step_list then hands each step to process_step and
// releases the references.
//
// A step list is a SimpleVector<cmStep *>; every entry holds one reference of its
// own (get_ref when it was put in), which the list's consumer releases.
//
// Locks: check_step runs during selection under the scan's locks and again
// during processing under the caller's; process_step and the widenings run
// under the caller's locks only (user requests hold the queues lock).
#pragma once

#include "lib/util/SimpleVector.h"

class Context;
class cmStep;

class ScanSteps {
public:
    // Non-zero accepts the step.
    virtual int check_step(cmStep *step);
    virtual void process_step(cmStep *step);

    // Appends step with a reference when visitor accepts it; a missing
    // argument is fatal.
    static void update_step_list(cmStep *step, SimpleVector<cmStep *> *list, ScanSteps *visitor);
    // The visit functions of the step indexes' and the timed queues' scans:
    // the two pointers are the list and the visitor.
    static void update_list(cmStep *step, void *list, void *visitor);
    static void update_context_list(Context *obj, void *list, void *visitor);

    // Processes every step that check_step still accepts and that is not
    // terminated, then releases every reference; the entries stay for the
    // caller to empty.
    void process_step_list(SimpleVector<cmStep *> *list);
    // Replace a listed member of a coscheduled group (a recurring job) by
    // the whole group in the job's order when check_step accepts every
    // member, and by none of it otherwise; a group named twice goes in once.
    void check_for_coschedule_steps(SimpleVector<cmStep *> *list);
    void check_for_recurring_steps(SimpleVector<cmStep *> *list);

    // ---- forwarding to the main cluster (cm/queue/cmScaleAcrossQueues.cpp) ----
    // A request (tool "zvhold" or "zvcancel") on a step distributed to this
    // local cluster is run on the main cluster: RELEASEDIR/bin/<tool> -X
    // <main cluster> <step id>, without a shell, waited for at most
    // SCALE_ACROSS_FORWARD_TIMEOUT seconds. Blocks the caller meanwhile.
    static void process_scale_across_step(cmStep *step, const char *tool);

    // ---- terminating and removing (cm/queue/ScanSteps.cpp) ----
    // Both expect the queues lock held.
    // Removes the step (TERMINATE_BY_REMOVE) on behalf of the requester
    // named by message, always as a user's request: a name never makes the
    // system the requester. A distributed step is forwarded with tool
    // instead. Takes the step's lock.
    void terminate_step(cmStep *step, const char *message, const char *tool);
    // The steps of a removed reservation: under the external scheduler an
    // idle interactive first step alone is cancelled (cm::remove_step) with
    // a message naming that scheduler; otherwise the list, widened to whole
    // coscheduled groups, is processed. Releases every reference; the
    // entries stay for the caller to empty.
    void remove_step(SimpleVector<cmStep *> *list);
};
