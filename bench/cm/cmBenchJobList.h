// A job-queue daemon's job list filed with the central manager as a pass
// files it: received from its bytes, then merged into the queues.
#pragma once

#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmJob.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ZvStream.h"

// Whether the list of count jobs from the schedd machine's daemon was
// received whole; what was received is merged either way. Takes and gives
// back the queues lock.
inline bool fileJobList(std::vector<char> bytes, cmMachine *schedd, int count) {
    datum d{bytes.data(), static_cast<int>(bytes.size())};
    ZvStream s(d, XDR_DECODE);
    s.setCommonVersion(ZV_PROTOCOL_VERSION);
    SimpleVector<cmJob *> jobs(0, count);
    const bool whole = cm::receive_steps(s, &jobs, JobNewCmd, schedd) == 1;
    if (whole) cm::mark_received_jobs(&jobs, JobNewCmd, schedd);
    cm::thecm->lockQueues("bench");
    cm::process_received_steps(&jobs);
    cm::thecm->unlockQueues("bench");
    for (int i = 0; i < jobs.size(); i++) jobs[i]->rel_ref("bench");
    return whole;
}
