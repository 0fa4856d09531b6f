// The fabric stage of one step's placement: one strategy per network
// fabric, each attempt inheriting the check caches of the one before, so a
// machine refused for a reason that does not depend on the fabric gets no
// second full check.
#include <cstring>
#include <new>

#include "cm/backfill/Hard.h"
#include "cm/place/Accumulator.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Every adapter requirement of the step names the network "sn_all".
bool onlyAllNetworks(cmStep *step) {
    if (step->adapterReqCount() == 0) return false;
    for (int i = 0; i < step->adapterReqCount(); i++)
        if (strcmp(step->adapterReq(i)->name.c_str(), "sn_all") != 0) return false;
    return true;
}

// The first attempt's empty caches, NumberOfBits wide.
void makeCaches(cmStep *step, Accumulator *acc, int bits) {
    for (int i = 0; i < step->nodeCount(); i++) {
        acc->stepVector_checkHistory[i] = new (std::nothrow) BitVector(bits);
        if (acc->stepVector_checkHistory[i] == nullptr)
            ZVEXCEPT("No storage for an BitVector checkHistory[%d].", i);
        acc->stepVector_reusable[i] = new (std::nothrow) BitVector(bits);
        if (acc->stepVector_reusable[i] == nullptr)
            ZVEXCEPT("No storage for an BitVector reusable[%d].", i);
    }
    acc->stepVector_unusable = new (std::nothrow) BitVector(bits);
    if (acc->stepVector_unusable == nullptr) ZVEXCEPT("No storage for an BitVector unusable.");
}

// Moves the caches from the previous attempt's solution, which keeps null
// entries.
void inheritCaches(cmStep *step, Accumulator *from, Accumulator *to) {
    static const char *fn = "Accumulator* Hard::do_schedule_step(cmStep*, int)";
    for (int i = 0; i < step->nodeCount(); i++) {
        to->stepVector_checkHistory[i] = from->stepVector_checkHistory[i];
        to->stepVector_reusable[i] = from->stepVector_reusable[i];
        from->stepVector_checkHistory[i] = nullptr;
        from->stepVector_reusable[i] = nullptr;
        dprintfx(DBG_DETAIL,
                 "%s: inherit machine resource check state for Node %d: checkHistory[%d], "
                 "reusable[%d]\n",
                 fn, i, to->stepVector_checkHistory[i]->count(),
                 to->stepVector_reusable[i]->count());
    }
    to->stepVector_unusable = from->stepVector_unusable;
    from->stepVector_unusable = nullptr;
    dprintfx(DBG_DETAIL, "%s: inherit machine resource check state: unusable[%d]\n", fn,
             to->stepVector_unusable->count());
}

}  // namespace

int Hard::fabricsToTry(cmStep *step, const Vector<int64_t> &network_ids) {
    int num_fabrics = network_ids.size();
    dprintfx(DBG_SCHEDULE, "schedule_step:: num_fabrics = %d.\n", num_fabrics);
    if (!step->requiresFabric() || onlyAllNetworks(step)) num_fabrics = 1;
    if (num_fabrics < 1) {
        // Said, so that the step's owner learns why it waits.
        string reason;
        dprintfToBuf(reason, "Step %s requires a network fabric, but the cluster has no network.\n",
                     step->id());
        SchedulingReasons::addReason(reason);
        dprintfx(DBG_SCHEDULE, "do_schedule_step: %s", reason.c_str());
    }
    return num_fabrics;
}

Accumulator *Hard::tryFabrics(cmStep *step, int whatfor, const Vector<int64_t> &network_ids,
                              int num_fabrics, const Strategy &strategy,
                              const char *strategy_name) {
    static const char *fn = "Accumulator* Hard::do_schedule_step(cmStep*, int)";
    // Every per-node array must reach the last node requirement.
    const int size =
        step->getMaxNodes() > step->nodeCount() ? step->getMaxNodes() : step->nodeCount();
    Accumulator *acc_old = nullptr;
    for (int try_fabric_index = 0; try_fabric_index < num_fabrics; try_fabric_index++) {
        Accumulator *acc = new (std::nothrow) Accumulator(size);
        if (acc == nullptr) ZVEXCEPT("No storage for an Accumulator.");
        acc->get_ref("start do_schedule_step");
        if (acc_old == nullptr) {
            makeCaches(step, acc, NumberOfBits);
        } else {
            inheritCaches(step, acc_old, acc);
            acc_old->rel_ref("after resuing old acc");
            acc_old = nullptr;
        }

        uint64_t fabric = 0;
        if (network_ids.size() > 0)
            fabric = static_cast<uint64_t>(network_ids[static_cast<int>(
                (revolving_fabric + try_fabric_index) % static_cast<uint64_t>(num_fabrics))]);
        acc->fabric = fabric;
        ZvSwitchAdapter::_use_fabric_global.store(fabric);
        dprintfx(DBG_SCHEDULE, "Attempting fabric number %llu [%d] for step %s.\n",
                 static_cast<unsigned long long>(fabric), try_fabric_index, step->id());

        const int rc = strategy(step, acc, fabric, whatfor);
        dprintfx(DBG_DETAIL, "%s: %s returns %d.\n", fn, strategy_name, rc);
        if (rc == 0) return acc;

        if (step->cm_job != nullptr)
            dprintfx(DBG_SCHEDULE,
                     "%s: Get partial accumulator for step %s when cVS=%d, maximum tasks = %d.\n",
                     fn, step->id(), virtual_spaces().getCurrentVirtualSpace(), acc->taskCount());
        // The local half of a scale-across step takes what fits here.
        if (step->scaleAcross() && acc->taskCount() > 0) return acc;
        if (rc == 1 && try_fabric_index + 1 < num_fabrics) {
            acc_old = acc;
            continue;
        }
        acc->rel_ref("clean up acc_old");
        return nullptr;
    }
    return nullptr;
}
