// Start orders (JobStartCmd with the whole step) to one job-queue daemon on
// loopback that acknowledges each with 1: 2,000 orders queued on the
// daemon's send queue and sent one connection each. The benchmark of its
// own and the baseline of the other orders' benchmarks, run beside them.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/cm/cmBenchSteps.h"
#include "cm/core/cm.h"
#include "cm/daemon/JobStartCommand.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/thread/Thread.h"
#include "tests/cm/NumberedMachine.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/WireSchedd.h"

constexpr int START_ORDERS = 2000;

// A central manager whose one machine, node1, runs a job-queue daemon on
// loopback that answers every order with 1, its send queue stopped and let
// go at the end. The benchmarks of orders to a job-queue daemon share it.
struct OneScheddBench {
    OneScheddBench() {
        config.read("class default {\n}\nmachine node1 {\n}\n");
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1", 0));
        // Each run has a process of its own; reservation orders find their
        // daemon's machine in its number index.
        numberInProcess(&process, schedd);
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", daemon.port());
        schedd->setScheddQueue(queue.get());
    }
    ~OneScheddBench() {
        queue->stop();
        schedd->setScheddQueue(nullptr);
    }
    // The thread records come before the process object's threads.
    bool threads_set_up = (Thread::setup(), true);
    QuietLog quiet;
    cm process;
    cmTestConfig config;
    cmMachine *schedd = nullptr;
    WireSchedd daemon{std::vector<int>{}};
    std::unique_ptr<MachineQueue> queue;
};

inline void BM_StartOrders(benchmark::State &state) {
    OneScheddBench bench;
    cmMachine *schedd = bench.schedd;
    schedd->machine_flags = SCHEDD_UP;
    auto *step = new cmStep;
    step->get_ref("bench");
    step->id("node1.1.0");
    step->cm_machine = schedd;
    schedd->get_ref("bench");
    step->insertState(STATE_STARTING);
    for (auto _ : state) {
        for (int i = 0; i < START_ORDERS; i++) {
            auto *tx = new JobStartCommand(JobStartCmd, step);
            tx->origin(ZV_XactCM);
            tx->destination(ZV_XactSchedd);
            tx->get_ref("bench");
            schedd->queueSchedd(tx);
            tx->rel_ref("bench");
        }
        bench.queue->waitIdle();
    }
    state.SetItemsProcessed(state.iterations() * START_ORDERS);
    step->rel_ref("bench");
}
