// Bodies: platform/zvapi/hxv/HxMachine.cpp.
// The Halvex machine as a query answers it (type 130): the machine line's
// name, the time of its load, the Halvex jobs queued and running, its shape
// in midplanes, its midplanes with their states and blocks, and the blocks a
// block query loaded. A subclass that models the hardware lays its
// midplanes out through layout(); a received object keeps what it read in
// `received`. Wire form: docs/wire-protocol.md, "The Halvex machine (130)".
//
// No lock of its own: the owner's lock guards every member.
#pragma once

#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/sdo/Context.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class HxBlock;

struct HxMidplaneRecord {
    std::string location;
    int state = 0;         // hxv_hardware_state
    std::string block;     // the block the control system says uses it, or empty
    bool drained = false;  // on the drain file's list
};

struct HxMachineLayout {
    int sides[4] = {0, 0, 0, 0};  // midplanes along A to D
    std::vector<HxMidplaneRecord> midplanes;
};

class HxMachine : public Context {
public:
    HxMachine();
    // Gives back the blocks' references.
    ~HxMachine() override;
    HxMachine(const HxMachine &) = delete;
    HxMachine &operator=(const HxMachine &) = delete;

    ZV_Type sub_type() override { return ZV_HxMachineType; }
    const char *type_name() const override { return "HxMachine"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    // The time the object was last loaded; set by its loader.
    void setLastUpdate(time_t when);
    void setLastUpdate() { setLastUpdate(time(nullptr)); }
    time_t lastUpdate() const { return _last_update; }
    // From now on only the named midplanes are routed; with no list every
    // midplane is routed again.
    void enableMPRoute(const Vector<string> &names);
    void enableMPRoute();
    // Takes the block over with the caller's reference.
    void addBlock(HxBlock *block);
    const std::vector<HxBlock *> &blocks() const { return _blocks; }

    // The machine line's name.
    string machineSerial;
    // The Halvex jobs in the queues and those running, as last stored.
    int jobsInQueue = 0;
    int jobsRunning = 0;

    // What a decoded object read, attribute by attribute (the block lists
    // flat: each block's midplanes and node boards in turn, with their
    // counts per block).
    struct Received {
        Vector<int> sides;
        Vector<string> mpLocations;
        Vector<int> mpStates;
        Vector<string> mpBlocks;
        Vector<int> mpDrained;
        Vector<string> blockNames;
        Vector<int> blockStates;
        Vector<int> blockMPCounts;
        Vector<string> blockMPs;
        Vector<int> blockNodeBoardCounts;
        Vector<string> blockNodeBoards;
    } received;

protected:
    // The shape and midplanes, in machine order; a plain object has none.
    virtual void layout(HxMachineLayout &out) const { out = HxMachineLayout(); }

private:
    // The midplanes the next routing sends.
    std::vector<HxMidplaneRecord> routedMidplanes() const;

    time_t _last_update = 0;
    bool _mp_route_limited = false;
    std::unordered_set<std::string> _mp_route;
    std::vector<HxBlock *> _blocks;  // referenced

    static const ZV_Specification ATTRIBUTES[];
};
