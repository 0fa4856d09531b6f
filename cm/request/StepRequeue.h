// What the job-control requests share when they change a step's place in
// the queues: the queue dumps of DBG_QUEUECOUNT around a change, the query
// copy's refresh, and the re-filing of a step whose ordering key changes
// (user priority, favour mark) with the order that tells its job-queue
// daemon.
#pragma once

#include <functional>

#include "cm/core/cm.h"
#include "lib/thread/ThreadAnnotations.h"

class OutboundTransAction;
class cmStep;

// Whether DBG_QUEUECOUNT is on for the default printer.
bool queueDumpsOn();
// With DBG_QUEUECOUNT on: an empty line, title and the queues around the
// step, and after a change (after set) one more empty line. Expects the
// queues lock held.
void showRequestQueues(cmStep *step, const char *title, bool after) REQUIRES(cm::thecm->Queues);

// The texts and the job reference's label of one kind of re-filing.
struct RequeueTexts {
    const char *heading;  // the step's identifier follows
    const char *before;
    const char *after;
    const char *label;
};

// Takes the step out of the central manager's queues and of its
// user-in-class and group-in-class indexes (those its admission selects),
// applies change, admits it again and files it by its state, setting the
// queues-changed mark; then tells its job-queue daemon with order (or, for
// a step distributed to this local scale-across cluster, with its job's
// map). A step without a job, or missing from an index, ends the process.
// Expects the queues lock held; takes the step's lock (write).
void requeueOrderedStep(cmStep *step, const RequeueTexts &texts,
                        const std::function<void(cmStep *)> &change,
                        const std::function<OutboundTransAction *(cmStep *)> &order)
    REQUIRES(cm::thecm->Queues);
