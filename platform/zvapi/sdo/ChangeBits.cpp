/*
 * Keeps one change bit for each attribute number above an origin, up to and including a maximum.
 * Every access by attribute goes through index(), and displayChangeBits goes the other way through
 * specification().
 */
#include "lib/sdo/ChangeBits.h"

#include "lib/util/String.h"

// _size is read from _changebits, so it must be declared after it in the class. A max not above
// origin gives no bits.
ChangeBits::ChangeBits(ZV_Specification origin, ZV_Specification max)
    : specOrigin(origin),
      specMax(max),
      _changebits(max > origin ? max - origin : 0),
      _size(_changebits.size()) {}

void ChangeBits::resetChangeBit(ZV_Specification spec) {
    _changebits.clear(index(spec));
}

void ChangeBits::resetAllChangeBits() {
    _changebits.reset(0);
}

void ChangeBits::setAllChangeBits() {
    _changebits.reset(1);
}

ZV_Specification ChangeBits::specification(int bit) const {
    return static_cast<ZV_Specification>(specOrigin + 1 + bit);
}

// With origin 100 and size 3, 101 gives bit 0 and 103 gives bit 2, while 100 and 104 give -1.
int ChangeBits::index(ZV_Specification spec) const {
    int bit = spec - specOrigin - 1;
    return bit >= 0 && bit < _size ? bit : -1;
}

int ChangeBits::isChanged(ZV_Specification spec) const {
    return _changebits.isSet(index(spec));
}

string &ChangeBits::displayChangeBits(string &out) const {
    out = "";
    for (int bit = 0; bit < _size; bit++) {
        if (!_changebits.isSet(bit)) continue;
        if (!out.empty()) out += " ";
        out += specification_name(specification(bit));
    }
    return out;
}
