// The admissions of the new steps of one hand-in, whose exchanges of keys
// along each user's steps (docs/admission.md) are settled at once when the
// run ends, or before anything else touches those steps: a user's steps of
// one class then end with the keys, previous priorities, tree places and
// queue positions that the exchanges step by step leave, each step filed
// once, in O(n log n) instead of one exchange for each pair of steps out of
// order.
//
// Only a user-in-class whose admitted steps are all filed by their keys
// alone (KeyExchange::keysOnly), none of fixed priority, with keys rising
// along the user's order, takes the run; a new step of it takes the run
// when it will be filed so too. Every other step, and every step while the
// queue lines or lock traces that an exchange writes are on or query copies
// are kept, goes through the exchanges one by one, its user-in-class settled
// first and left out of the rest of the run; so is one that something else
// touches before the run ends when few of its steps are new (see
// docs/admission.md).
//
// Every member expects the queues lock of cm::thecm held for write; the run
// lives within one hold of it. Settling takes each moved step's lock
// ("Lock for another Step %s") twice, once to take it out and once to put it
// back, one step at a time, besides the lock of a step the caller holds.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

class AuxClassRec;
class ClassRec;
class cm;
class cmStep;

class AdmissionRun {
public:
    // Opens the run for the steps that enter through cm::add_step_queue.
    explicit AdmissionRun(cm &process);
    // Settles what is left and closes the run.
    ~AdmissionRun();
    AdmissionRun(const AdmissionRun &) = delete;
    AdmissionRun &operator=(const AdmissionRun &) = delete;

    // Files every step of the run where the exchanges would have left it.
    void settle();

    // A benchmark's baseline: every admission exchanges keys one by one, as
    // without a run.
    static bool one_by_one;

    // The step that cm::add_step_queue admits and files now, or none.
    void entering(cmStep *step) { current = step; }
    // Whether the admission of the step, entered now and just marked
    // admitted, leaves its exchanges to the settling; its user-in-class is
    // settled first when not.
    bool defer(cmStep *step);
    // Any other step is admitted, taken out or filed: its user-in-class is
    // settled first. The caller holds that step's lock.
    void touching(cmStep *step);

private:
    struct UserClass {
        // UNCHECKED: to be tested when a new step comes; OPEN: in the run;
        // LITERAL: exchanged one by one for the rest of the run.
        enum Mode { UNCHECKED, OPEN, LITERAL } mode = UNCHECKED;
        std::vector<cmStep *> born;  // the new steps not yet settled, in admission order
    };
    // None of the lines an exchange writes is logged, no query copy kept.
    bool quiet() const;
    // Whether the user-in-class's admitted steps may take the run.
    bool joins(AuxClassRec *uc, ClassRec *cls) const;
    // The number of the user-in-class's admitted steps, 0 when nothing was
    // left to settle.
    size_t settle(AuxClassRec *uc, UserClass &run, cmStep *held);

    cm &process;
    cmStep *current = nullptr;
    std::unordered_map<AuxClassRec *, UserClass> open;
};
