// What the submitter stated explicitly for a step, as opposed to what the
// step took from defaults.
#pragma once

#include "lib/sdo/Context.h"

class UserSpecifiedStepData : public Context {
public:
    UserSpecifiedStepData() : _flags(0) {}
    const char *type_name() const override { return "UserSpecifiedStepData"; }

    int flags() const { return _flags; }

private:
    int _flags;
};
