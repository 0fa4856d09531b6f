#include "lib/util/ResourceAmountDiscrete.h"

ResourceAmountDiscrete::ResourceAmountDiscrete()
    : vs(virtual_spaces()), amountReal(0, 0), amountResolved(0, 5), amountRequirement(0, 0) {}

const BitArray &ResourceAmountDiscrete::getReal() const {
    return amountReal;
}

const BitArray &ResourceAmountDiscrete::getAmountRequirement() const {
    return amountRequirement;
}
