// What the admission of a step and the release of held-back steps share.
// Each expects the queues lock of cm::thecm held (write) and the step's lock.
#pragma once

class cmStep;
class string;

// The cluster's SYSPRIO for a step admitted late: stored as the step's
// system priority (0 when it gives no value) and, when it changed, as its
// queue priority, the old one kept as the previous.
void admission_sysprio(cmStep *step);

// The step into its user-in-class and group-in-class not-queued queues; a
// step already in either is fatal.
void admission_file_notqueued(cmStep *step);

// The state-change RAS message of an admission, when job life-cycle
// messages are on and the step reports them: the heading, ">:Reason:" and
// the reason with each newline turned into ">>:".
void admission_ras(cmStep *step, int new_state, const char *heading, const string &reason);
