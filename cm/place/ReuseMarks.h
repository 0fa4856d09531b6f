// The machine check cache's marks of one node requirement, by machine
// index, read and set inline: a walk that passes over every machine of a
// large cluster asks them once a machine.
#pragma once

#include "lib/util/BitVector.h"

// -2 never usable for the step, -1 examined and not good, 1 examined and
// good, 0 first look (now marked examined); null marks read as clear.
inline int reuseMarksOf(BitVector *history, const BitVector *reusable, const BitVector *unusable,
                        int bit) {
    if (unusable != nullptr && unusable->isSet(bit)) return -2;
    if (history != nullptr && history->isSet(bit))
        return reusable != nullptr && reusable->isSet(bit) ? 1 : -1;
    if (history != nullptr) history->set(bit);
    return 0;
}
