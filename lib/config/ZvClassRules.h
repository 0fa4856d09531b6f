// A class's preempt-class and START_CLASS rules as the cluster hands them
// out (ZvCluster::getPreemptclass, ZvCluster::getCMStartclass): parallel
// vectors, one position per entry in the order of the configuration.
#pragma once

#include "lib/util/String.h"
#include "lib/util/Vector.h"

struct ZvPreemptclass {
    Vector<string> names;  // "azavazudes" stands for every class
    Vector<int> types;     // Preempt_Class_Type
    Vector<int> methods;   // preempt_method
};

struct ZvStartclass {
    Vector<string> names;  // "azavazudes" (any case) stands for every class
    Vector<int> numbers;
    Vector<string> exceptions;
};
