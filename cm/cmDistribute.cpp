// Job distribution across clusters.
#include "cm/cm.h"
#include "cm/cmJob.h"
#include "lib/fwork/Debug.h"

// Reads the job only for its identifier; the job object itself is neither changed nor released
// here.
void cm::distribute_job(cmJob *job) {
    dprintfx(DBG_ALWAYS,
             "SA: Distribute: distribution to other clusters is not available; job %s is not "
             "distributed.\n",
             job->id());
}

// Logs nothing either, and the caller's vector comes back unchanged.
void cm::insert_sending_list(cmStep *, ZvMCluster *, Vector<string> &) {}

void cm::distributed_step_arrived(string step_id) {
    dprintfx(DBG_ALWAYS,
             "SA: Step %s arrived; reporting it to the main cluster is not available.\n",
             step_id.c_str());
}
