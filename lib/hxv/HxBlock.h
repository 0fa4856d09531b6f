// Bodies: platform/zvapi/hxv/HxBlock.cpp.
// The Halvex machine model as far as the central manager's steps use it: a
// piece of hardware with its location, and a block, a counted set of named
// hardware pieces in a boot state. Two blocks overlap when they share a
// piece. The rest of the model comes with the Halvex subsystem.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "lib/hxv/HXVData.h"
#include "lib/hxv/Shape5D.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/RefCount.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

// The status's name; "HXV_BLOCK_UNKNOWN" for a value without one.
const char *enum_to_string(hxv_block_status status);

// A context, so that expressions can be evaluated against the hardware.
class HxHardware : public Context {
public:
    HxHardware() {}
    explicit HxHardware(const char *where) : _location(where) {}
    const string &location() const { return _location; }
    void location(const char *where) { _location = where; }

private:
    string _location;
};

class HxBlock : public HxHardware {
public:
    explicit HxBlock(const char *block_name);

    const string &name() const { return _name; }
    // Named (renamed) by the block's owner before others see it.
    void name(const char *block_name) { _name = block_name; }
    // Changed under the block manager's lock.
    hxv_block_status state() const { return _state.load(std::memory_order_relaxed); }
    void state(hxv_block_status s) { _state.store(s, std::memory_order_relaxed); }
    // The hardware pieces (midplanes, node boards) by location.
    void addPart(const char *where) { _parts.insert(string(where)); }
    void clearParts() { _parts.clear(); }
    // True when the two blocks share a piece of hardware.
    bool overlapWith(const HxBlock &other) const;

    // The block's size (Shape5D.h) and the locations of the hardware it
    // holds, as the control system names them.
    const Shape5D &shape() const { return _shape; }
    void shape(const Shape5D &s) { _shape = s; }
    std::vector<std::string> midplaneList;
    std::vector<std::string> cableList;
    std::vector<std::string> nodeBoardList;
    std::vector<std::string> iolinkList;

    // Logged as "+REF(HXBLOCK)" / "-REF(HXBLOCK)" with the name under
    // DBG_REFCOUNT; the last rel_ref deletes the block.
    int get_ref(const char *label) override;
    int rel_ref(const char *label) override;

private:
    static constexpr RefTrace REF_TRACE{"HXBLOCK"};
    string _name;
    std::atomic<hxv_block_status> _state;
    Vector<string> _parts;
    Shape5D _shape;
};
