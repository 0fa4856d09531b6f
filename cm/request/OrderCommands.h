// The favour requests of an administrator: favour or unfavour users (41,
// OrderUserCommand) or job steps (42, OrderJobCommand). A favoured step, and
// every step of a favoured user, sorts before the steps that are not; each
// affected step is re-filed at once so that the ordered indexes take the
// new order. Both check the request whole and answer before they change
// anything (docs/wire-protocol.md, codes 41 and 42).
//
// Locks: the queues lock (write), then one step's lock (write) at a time.
#pragma once

#include <memory>

#include "cm/core/cm.h"
#include "cm/request/UserCmd.h"
#include "lib/config/ZvFavorParms.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"

class UserRec;
class cmStep;

class OrderUserCommand : public UserCommand {
public:
    OrderUserCommand(ZvStream &s, Machine *m);
    // Asks for a negotiation pass when a queue changed.
    ~OrderUserCommand() override;

    // Take the user's steps out of, respectively back into, the indexes
    // that order by the user's favour mark, one step's lock (write) at a
    // time; the second gives back each step's reference. Expect the queues
    // lock held.
    void order_user_dequeue(UserRec *user, SimpleVector<cmStep *> *steps)
        REQUIRES(cm::thecm->Queues);
    void order_user_enqueue(UserRec *user, SimpleVector<cmStep *> *steps)
        REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // Favours or unfavours one user, its record made when missing.
    void order_user(const char *name) REQUIRES(cm::thecm->Queues);

    std::unique_ptr<ZvFavoruserParms> record;
};

class OrderJobCommand : public UserCommand {
public:
    OrderJobCommand(ZvStream &s, Machine *m);
    // Asks for a negotiation pass when a queue changed.
    ~OrderJobCommand() override;

    // Selects a step whose mark the request changes; asked again under the
    // queues lock. Takes no lock.
    int check_step(cmStep *step) override;
    // Re-files one step under its new mark; runs under the queues lock act
    // holds.
    void process_step(cmStep *step) override;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    std::unique_ptr<ZvFavorjobParms> record;
};
