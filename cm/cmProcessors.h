// The central manager's processor bookkeeping classes; the library makes
// them through the creators the process object installs.
#pragma once

#include "lib/config/CpuManager.h"
#include "lib/config/McmManager.h"
#include "lib/config/PCoreManager.h"
#include "lib/config/ZvMcm.h"
#include "lib/config/ZvPCore.h"

class cmCpuManager : public CpuManager {
public:
    static CpuManager *allocCpuMgr() { return new cmCpuManager; }
};

class cmMcmManager : public McmManager {
public:
    static McmManager *allocMcmMgr() { return new cmMcmManager; }
};

class cmPCoreManager : public PCoreManager {
public:
    static PCoreManager *allocPCoreMgr() { return new cmPCoreManager; }
};

class cmMcm : public ZvMcm {
public:
    static ZvMcm *allocMcm() { return new cmMcm; }
};

class cmPCore : public ZvPCore {
public:
    static ZvPCore *allocPCore() { return new cmPCore; }
};
