// The placements that read machines' free slots (packing, blocking) over
// the walk fixture's machines: a machine's slots, a step whose vector holds
// only the machines named, the tasks each run-list machine takes, and a
// reservation on w1 inside a step's window.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cm/reservation/cmReservation.h"
#include "lib/job/StepScheduleResult.h"
#include "tests/cm/place/PlacementFixture_walk.h"

// A reservation on w1 from 1050 to 2000, within a step's window from 1000.
class ReservedW1 {
public:
    ReservedW1(cm &process, cmMachine *w1, int bits) : process(process), w1(w1) {
        virtual_spaces().setTimeAtCurrentVirtualSpace(1000);
        r = new cmReservation(string("w1.5.r"));
        r->get_ref("test");
        r->setActualReservationStartTime(1050);
        r->setActualReservationEndTime(2000);
        r->getReservationMachines().insert(string("w1"));
        r->reservation_bitmap = BitArray(bits, 0);
        r->reservation_bitmap.set(w1->index_number);
        w1->addReservation(r);
        process.global_reservation_path.enqueue(r, nullptr);
    }
    ~ReservedW1() {
        string id("w1.5.r");
        process.global_reservation_path.dequeue(&id);
        w1->removeReservation(&id);
        r->rel_ref("test");
    }

private:
    cm &process;
    cmMachine *w1;
    cmReservation *r;
};

using Placed = std::vector<std::pair<std::string, int>>;

class FreeSlotsFixture : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        StepScheduleResult::setCurrent(&result);
    }
    void TearDown() override {
        StepScheduleResult::setCurrent(nullptr);
        WalkFixture::TearDown();
    }

    // The machine takes at most n tasks of the class.
    void slots(const char *name, int n) {
        cmMachine *m = machine(name);
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->max_starters = n;
        m->get_runclass(cls)->max_count = n;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    // A step of tasks task instances whose vector holds only the machines
    // named.
    cmStep *stepOn(int tasks, const std::vector<std::string> &on) {
        cmStep *s = step({{tasks, tasks, 1}});
        BitVector *v = s->step_vector[0];
        *v = BitVector(bits);
        for (const std::string &n : on) v->set(machine(n.c_str())->index_number);
        return s;
    }
    // The tasks each machine of the run list takes, in list order.
    static Placed tasks(Accumulator *a) {
        Placed out;
        UiList<Machine_Allocation>::cursor_t c = nullptr;
        for (Machine_Allocation *m = a->run_list[0].next(c); m != nullptr;
             m = a->run_list[0].next(c))
            out.emplace_back(m->cm_machine->name(), m->num_tasks);
        return out;
    }

    StepScheduleResult result;
};
