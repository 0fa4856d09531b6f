// Append a value to a standard vector unless an equal one is already there.
#pragma once

#include <algorithm>
#include <vector>

template <class T>
void insert_unique(const T &value, std::vector<T> &v) {
    if (std::find(v.begin(), v.end(), value) == v.end()) v.push_back(value);
}
