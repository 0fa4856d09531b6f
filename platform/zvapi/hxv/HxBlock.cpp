/*
 * Names the block states, tests whether two blocks have a part in common, and passes a block's
 * reference counting through a trace. A new block starts free and without parts; the count itself
 * is kept by the Context base.
 */
#include "lib/hxv/HxBlock.h"

#include "lib/util/CString.h"

const char *enum_to_string(hxv_block_status status) {
    switch (status) {
        case HXV_BLOCK_ALLOCATED:
            return "HXV_BLOCK_ALLOCATED";
        case HXV_BLOCK_BOOTING:
            return "HXV_BLOCK_BOOTING";
        case HXV_BLOCK_TERMINATING:
            return "HXV_BLOCK_TERMINATING";
        case HXV_BLOCK_UNINITIALIZED:
            return "HXV_BLOCK_UNINITIALIZED";
        case HXV_BLOCK_NAV:
            return "HXV_BLOCK_NAV";
        case HXV_BLOCK_FREE:
            return "HXV_BLOCK_FREE";
        case HXV_BLOCK_INITIALIZED:
            return "HXV_BLOCK_INITIALIZED";
        case HXV_BLOCK_INITIALIZE_FAILED:
            return "HXV_BLOCK_INITIALIZE_FAILED";
    }
    // Reached only by a value outside the enumeration, such as one taken from a plain integer.
    return "HXV_BLOCK_UNKNOWN";
}

HxBlock::HxBlock(const char *block_name)
    : _name(block_name), _state(HXV_BLOCK_FREE), _parts(0, 4) {}

// Compares each pair of part names; a block without parts overlaps nothing, not even itself.
bool HxBlock::overlapWith(const HxBlock &other) const {
    for (int i = 0; i < _parts.size(); i++)
        for (int j = 0; j < other._parts.size(); j++)
            if (strcmpx(_parts[i].c_str(), other._parts[j].c_str()) == 0) return true;
    return false;
}

int HxBlock::get_ref(const char *label) {
    // The label goes to the trace only; the base class is called with null.
    return REF_TRACE.up(_name.c_str(), label, [this] { return Context::get_ref(nullptr); });
}

int HxBlock::rel_ref(const char *label) {
    return REF_TRACE.down(_name.c_str(), label, [this] { return Context::rel_ref(nullptr); });
}
