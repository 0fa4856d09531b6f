// Which attributes of an object changed since the bits were last reset: one
// bit per attribute identifier from specOrigin + 1 to specMax.
#pragma once

#include "lib/sdo/ZV_Specification.h"
#include "lib/util/BitVector.h"

class string;

class ChangeBits {
public:
    ChangeBits(ZV_Specification origin, ZV_Specification max);

    // Identifiers outside the covered range are ignored.
    void setChangeBit(ZV_Specification spec) {
        int bit = spec - specOrigin - 1;
        if (bit < 0 || bit >= _changebits.size()) return;
        _changebits.set(bit);
    }
    void resetChangeBit(ZV_Specification spec);
    void resetAllChangeBits();
    void setAllChangeBits();
    // The identifier of a bit and the bit of an identifier (-1 outside).
    ZV_Specification specification(int bit) const;
    int index(ZV_Specification spec) const;
    int isChanged(ZV_Specification spec) const;
    // The names of the changed attributes, separated by blanks.
    string &displayChangeBits(string &out) const;
    BitVector &bitvector() { return _changebits; }

    ZV_Specification specOrigin;
    ZV_Specification specMax;
    BitVector _changebits;
    int _size;
};
