// The move job request (143): an administrator asks to move one idle job to
// another cluster. The central manager checks that every step of the job
// can be moved, puts each on move-job hold so that none is scheduled
// meanwhile, and passes the request on to the job's job-queue daemon, which
// moves it (docs/wire-protocol.md, code 143).
#pragma once

#include <memory>

#include "cm/core/cm.h"
#include "cm/request/UserCmd.h"
#include "lib/config/ZvMoveJobParms.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"

class cmStep;

class MoveJobInboundTransaction : public UserCommand {
public:
    // The reply when a step of the job is not idle or the job is already
    // being moved.
    static constexpr int MOVE_JOB_NOT_IDLE = -32;
    // The reply when the request names no job that exists.
    static constexpr int MOVE_JOB_NO_JOB = -2;

    MoveJobInboundTransaction(ZvStream &s, Machine *m) : UserCommand(s, m), step_list(0, 5) {}
    // Gives back the references of step_list.
    ~MoveJobInboundTransaction() override;

    // Marks the step examined and accepts it.
    int check_step(cmStep *step) override;

    // 0 once every step of steps is on move-job hold, else the first failed
    // check's code (-1 or -32), with nothing changed; a requesting cluster
    // (p's remote parameters) is sent the failure's text. Expects the queues
    // lock held; takes each step's lock (write) in turn.
    int process_step_list(SimpleVector<cmStep *> &steps, ZvMoveJobParms *p)
        REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    std::unique_ptr<ZvMoveJobParms> record;
    // The job's steps as selected, one reference each.
    SimpleVector<cmStep *> step_list;
};
