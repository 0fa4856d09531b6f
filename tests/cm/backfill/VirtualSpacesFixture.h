// The timeline of PlacementTimelineTest (V0 to V3 at 1000, 1100, 1200,
// 1300) with values of each space's own in the per-space amounts the
// timeline copies, allocations placed at chosen spaces, and the cycle's
// availability space, empty until a test adds holders to it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "lib/fwork/Debug.h"
#include "tests/cm/place/PlacementFixture_timeline.h"

// Placed in the timeline at one space; no container of its own.
class PlacedAllocation : public ResourceAllocation {
public:
    time_t expectedEndTime() override { return start_time + 100; }
    ResourceUpdatingContainer *createResourceUpdatingContainer() override { return nullptr; }
};

// Holds units of one used amount from start to end: charged (decrease)
// where it runs, given back (increase) where it has ended.
class Holder : public ResourceUpdatingContainer {
public:
    Holder(ResourceAmount<int> &amount, int units, time_t start, time_t end)
        : amount(amount), units(units), start(start), end(end) {}

    time_t getStartTime() override { return start; }
    time_t getExpectedEndTime() override { return end; }
    void increaseVirtualResources() override { increaseVirtualResources(0, lastSpace()); }
    void decreaseVirtualResources() override { decreaseVirtualResources(0, lastSpace()); }
    void increaseVirtualResources(int first, int last) override {
        amount.decreaseVirtual(units, first, last);
    }
    void decreaseVirtualResources(int first, int last) override {
        amount.increaseVirtual(units, first, last);
    }
    string name() override { return string("holder"); }
    _resourceUpdatingContainerType type() override { return CM_STEP; }
    void dprintfMe() override {
        dprintfx(DBG_SCHEDULE, "holder of %d ends at %d\n", units, static_cast<int>(end));
    }

private:
    static int lastSpace() { return virtual_spaces().getNumberVirtualSpaces() - 1; }
    ResourceAmount<int> &amount;
    int units;
    time_t start, end;
};

class VirtualSpacesTest : public PlacementTimelineTest {
protected:
    using Values = std::vector<int>;

    void SetUp() override {
        PlacementTimelineTest::SetUp();
        virtual_spaces().setLastInterferingVirtualSpace(0);
        const std::vector<ResourceAmount<int> *> all = amounts();
        for (size_t j = 0; j < all.size(); j++)
            for (int p = 0; p < SPACES; p++)
                all[j]->increaseVirtual(static_cast<int>(10 * p + j + 1), p, p);
        process->_cas = new ClusterAvailabilityVSpace(nullptr, scheduler);
    }
    void TearDown() override {
        SimpleVector<ResourceAllocation *> &list = process->resource_allocation_list;
        for (int a = 0; a < list.size(); a++) delete list[a];
        list.resize(0);
        delete process->_cas;
        process->_cas = nullptr;
        PlacementTimelineTest::TearDown();
    }

    // The per-space amounts the timeline keeps, of every kind of record.
    std::vector<ResourceAmount<int> *> amounts() {
        return {&machines[0]->tasks_running,      &machines[1]->tasks_running,
                &machines[0]->exclusive_use,      &machines[0]->runningStepCount(),
                &step->user_rec->steps_running,   &step->group_rec->cur_total_tasks,
                &step->class_rec->num_init_avail, &scheduler->num_idle_machines_avail};
    }
    Values at(int position) {
        Values out;
        for (ResourceAmount<int> *a : amounts()) out.push_back(a->getVirtual(position));
        return out;
    }
    // Every space's values, V0 first.
    std::vector<Values> snapshot() {
        std::vector<Values> out;
        for (int p = 0; p < virtual_spaces().getNumberVirtualSpaces(); p++) out.push_back(at(p));
        return out;
    }
    static std::vector<long> times() {
        std::vector<long> out;
        VirtualSpaces &vs = virtual_spaces();
        for (int p = 0; p < vs.getNumberVirtualSpaces(); p++)
            out.push_back(vs.getTimeAtVirtualSpace(p));
        return out;
    }
    ResourceAllocation *allocate(int space) {
        ResourceAllocation *a = new PlacedAllocation;
        a->virtual_space = space;
        a->start_time = virtual_spaces().getTimeAtVirtualSpace(space);
        process->resource_allocation_list.insert(a);
        return a;
    }
    // The caller's working range, which every operation leaves as it was.
    static void workingRange(int current, int last) {
        virtual_spaces().setCurrentVirtualSpace(current);
        virtual_spaces().setLastInterferingVirtualSpace(last);
    }
    static void expectWorkingRange(int current, int last) {
        EXPECT_EQ(virtual_spaces().getCurrentVirtualSpace(), current);
        EXPECT_EQ(virtual_spaces().getLastInterferingVirtualSpace(), last);
    }
};
