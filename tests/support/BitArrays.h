// Builds bit arrays from the positions that are set, and lists them back.
#pragma once

#include <initializer_list>
#include <vector>

#include "lib/util/BitArray.h"

inline BitArray bits(int size, std::initializer_list<int> set) {
    BitArray a(size, 0);
    for (int b : set) a.set(b);
    return a;
}

inline std::vector<int> setBits(const BitArray &a) {
    std::vector<int> out;
    for (int i = 0; i < a.size(); ++i)
        if (a.isSet(i)) out.push_back(i);
    return out;
}
