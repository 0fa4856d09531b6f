// The change of a step's consumable resources in the requirements of the
// resources that serve them: applied to each resource requirement of a
// node or task, it adds (or takes out) the required amount times the
// initiators to the requirement of the resource of that name on the
// machine, else of the reservation's, else of the cluster's floating
// resources (skipped when the reservation holds one of that name).
#pragma once

#include <cstdint>

#include "lib/util/String.h"
#include "lib/util/UiList.h"

class Reservation;
class ZvCluster;
class ZvMachine;
class ZvResourceReq;

enum ResourceReqFunctor_flag_bits : int {
    TASK_RESOURCE = 1,
    NODE_RESOURCE = 2,
    CLUSTER_RESOURCE = 4,
    RESERVATION_RESOURCE = 8,
};

class StepResources {
public:
    // func: the caller's signature, for the log, kept as given (a literal,
    // or text that outlives the functor): a charge makes two per machine.
    // must_change: change every resource found, whatever its kind; else
    // only the preemptable ones. totalInitiators is a magnitude.
    StepResources(const char *func, bool must_change, int flag, ZvMachine *machine,
                  ZvCluster *cluster, int totalInitiators, bool isIncrease, Reservation *cmres)
        : _func(func),
          _must_change(must_change),
          _flag(flag),
          _machine(machine),
          _cluster(cluster),
          _totalInitiators(totalInitiators),
          _isIncrease(isIncrease),
          _cmres(cmres) {}
    virtual ~StepResources() {}

    // Always true, so that a walk visits every requirement. Changes only the
    // resources of _machine (or _cmres, _cluster): the caller holds what
    // guards them. RESERVATION_RESOURCE without _cmres ends the process.
    virtual bool operator()(ZvResourceReq *rr);

    // count times amount, or UINT64_MAX when the product does not fit.
    static uint64_t saturatedNeed(uint64_t count, uint64_t amount);
    // Ends the process ("_cmres != __null") when asked for a reservation's
    // resources without a reservation.
    static void requireReservation(const Reservation *cmres);

    // Applies the functor to each requirement of holder (a Node or a Task).
    template <class Holder>
    void forAllResourceRequirements(Holder &holder) {
        UiList<ZvResourceReq>::cursor_t c = nullptr;
        for (ZvResourceReq *r = holder.getFirstResourceReq(c); r != nullptr;
             r = holder.getNextResourceReq(c))
            if (!(*this)(r)) return;
    }

    const char *_func;
    bool _must_change;
    int _flag;
    ZvMachine *_machine;
    ZvCluster *_cluster;
    int _totalInitiators;
    bool _isIncrease;
    Reservation *_cmres;
};
