// A step's processor-set requirement: how many CPUs each task of the step
// is bound to on its machine.
#pragma once

class RSetReq {
public:
    int cpusPerTask = 1;
};
