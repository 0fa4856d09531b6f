#include "lib/util/ResourceAmount.h"

// Every amount reads the one timeline, so only the values are taken over.
template <>
ResourceAmount<int> &ResourceAmount<int>::operator=(const ResourceAmount<int> &other) {
    amountReal = other.amountReal;
    amountResolved = other.amountResolved;
    amountRequirement = other.amountRequirement;
    amountConnotation = other.amountConnotation;
    return *this;
}

template <>
ResourceAmount<unsigned long> &ResourceAmount<unsigned long>::operator=(
    const ResourceAmount<unsigned long> &other) {
    amountReal = other.amountReal;
    amountResolved = other.amountResolved;
    amountRequirement = other.amountRequirement;
    amountConnotation = other.amountConnotation;
    return *this;
}
