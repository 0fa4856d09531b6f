// A step's processor-core requirement. A core type other than 0 asks for
// core affinity; pcoreCnt cores, parallelThreads threads per task;
// cpusPerCore, when not 0, asks for that many CPUs of each core instead of
// whole cores, which the core counts do not track.
#pragma once

class PCoreReq {
public:
    int coreType = 0;
    int pcoreCnt = 0;
    int parallelThreads = 0;
    int cpusPerCore = 0;
};
