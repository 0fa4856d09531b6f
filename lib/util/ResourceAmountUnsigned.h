// An unsigned used amount whose real value never drops below zero. S is the
// signed type of the same width, through which a requirement that went
// "negative" (wrapped) is recognised.
#pragma once

#include "lib/util/ResourceAmount.h"

template <class T, class S>
class ResourceAmountUnsigned : public ResourceAmount<T> {
public:
    ResourceAmountUnsigned() : ResourceAmount<T>(USED_CONNOTATION) {}

    T getBoundedAmountRequirement() const override {
        return static_cast<S>(this->amountRequirement) < 0 ? T(0) : this->amountRequirement;
    }

    void decreaseReal(const T &amount) override {
        decreaseReal(amount, this->vs.getLastInterferingVirtualSpace());
    }
    // Takes at most the real amount, and the same clipped quantity from each
    // position.
    void decreaseReal(const T &amount, int last) override {
        T real = this->getReal();
        T d = amount < real ? amount : real;
        ResourceAmount<T>::decreaseReal(d, last);
    }
};
