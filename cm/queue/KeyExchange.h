// Moving the waiting steps of one class out of the trees that order them
// by the keys of the system order and back, as admission hands those keys
// from step to step along a user's steps (docs/admission.md).
//
// A step that nothing but those keys files (idle, admitted, without
// machines, reservation, recovery, hold or staging, its queue lines not
// logged) is moved only in the trees that order by them, through positions
// kept from one move to the next: the exchanges of one admission land side
// by side. Its full dequeue and enqueue would change nothing more. Any other
// step goes through them, and the kept positions are searched again.
//
// Every member expects the queues lock of cm::thecm held for write.
#pragma once

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "cm/queue/StepTreeCursor.h"

class AuxClassRec;
class ClassRec;
class cm;
class cmStep;

// A step's lock taken while the thread holds another step's: only under the
// queues lock held for write, which every such taker holds, so no two
// takers wait on each other.
inline constexpr const char *OTHER_STEP_LOCK = "Lock for another Step %s";

class KeyExchange {
public:
    // The steps moved are of the class; logged: their queue lines are
    // logged (D_DETAIL or D_QUEUECOUNT), so each goes through the full
    // dequeue and enqueue.
    KeyExchange(cm *process, ClassRec *cls, bool logged);
    ~KeyExchange();
    KeyExchange(const KeyExchange &) = delete;
    KeyExchange &operator=(const KeyExchange &) = delete;

    // Takes the step's lock ("Lock for another Step %s") and the step out
    // of every tree that orders by its keys; the lock is held until putBack.
    void takeOut(cmStep *step);
    void putBack(cmStep *step);

    // The same moves for a caller that holds the step's lock itself: out
    // tells whether the step was moved by its keys alone, which in is given.
    bool out(cmStep *step);
    void in(cmStep *step, bool by_keys);

    // Whether nothing but its keys files the step of the class at the time.
    static bool filedByKeys(cmStep *step, ClassRec *cls, time_t now);

private:
    bool keysOnly(cmStep *step) const { return !logged && filedByKeys(step, cls, now); }
    bool takeOutByKeys(cmStep *step);
    void putBackByKeys(cmStep *step);
    StepTreeCursor &groupPosition(AuxClassRec *gc);
    void forgetPositions();

    cm *process;
    ClassRec *cls;
    StepTreeCursor class_wait;
    StepTreeCursor global_wait;
    std::vector<std::pair<AuxClassRec *, std::unique_ptr<StepTreeCursor>>> groups;
    std::vector<cmStep *> by_keys;  // out by their keys: the carrier and the next
    const time_t now;
    const bool logged;
    bool global_changed = false;
};
