// A test step's place in the central manager as the job stream gives it:
// its user, group and class records, then its entry into the queues.
#pragma once

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"

// The records of the step's user, group and class (user and group made when
// new, under the queues lock), with the step counted on its user and group.
inline void giveStepRecords(cm &process, cmStep *s, const char *user, const char *group,
                            const char *cls) {
    cm::thecm->lockQueues("test");
    s->user_rec = cm::do_get_user(user);
    s->group_rec = cm::do_get_group(group);
    cm::thecm->unlockQueues("test");
    s->class_rec = process.classpath.do_get(cls);
    s->uclass_rec = s->user_rec->get_uclass(s->class_rec);
    s->gclass_rec = s->group_rec->get_gclass(s->class_rec);
    s->user_rec->steps_total++;
    s->group_rec->steps_total++;
}

// Admitted, then filed where the step's state says: the queues lock, then
// the step's, as the queue moves take them.
inline void enterStep(cmStep *s) {
    cm::thecm->lockQueues("test");
    s->stepLock().p();
    cm::thecm->add_to_user(s);
    cm::thecm->enqueue_step(s);
    s->stepLock().v();
    cm::thecm->unlockQueues("test");
}
