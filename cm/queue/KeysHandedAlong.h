// Where the keys of the system order end when steps of one user in one
// class are admitted one after another and each admission hands them along
// the user's order (docs/admission.md), found at once instead of exchange by
// exchange: O(n log n) for n steps.
//
// Holds for a run of steps that are all waiting, none of fixed priority and
// of one favour state, when the keys of those queued before the run rise
// strictly along the user's order (as the exchanges leave them) and no two
// keys are equal. Each admission then files the new step's keys where they
// sort among the others and moves the keys between by one place, so the
// keys end sorted along the user's order; the previous queue priorities and
// the steps taken out and put back follow from the same places.
#pragma once

#include <vector>

struct QueueKeys {
    int priority;    // Step::queueSysprio
    int date;        // adj_q_date
    unsigned count;  // StepCnt
    bool operator==(const QueueKeys &) const = default;
};

struct HandedStep {
    QueueKeys keys;  // in: before the run (a new step's own); out: after it
    int previous;    // previousQueueSysprio, in and out
    int born;        // -1: queued before the run; else the place in the admission order
    bool touched;    // out: taken out and put back by one of the exchanges
};

// steps: the user's steps of the class in the user's order, after the run.
void keysHandedAlong(std::vector<HandedStep> &steps);

// step_prio_compare's order of keys between steps of one favour state.
bool sortsBefore(const QueueKeys &a, const QueueKeys &b);
