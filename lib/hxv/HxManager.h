// The Halvex control system's scheduler interface object, and the manager
// that loads it. Each operation returns 0 on success; out-vectors arrive
// empty and their records belong to the caller. The implementation behind
// it is the platform's (platform/hxsim/: an in-process simulator).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/hxv/HXVData.h"

class ZvHxvLibPlugin {
public:
    virtual ~ZvHxvLibPlugin() = default;

    // 0 when the control system answers.
    virtual int connect() = 0;
    virtual int getBriefSystemData(HXVSchedBriefSystemData &out) = 0;
    // One record per midplane; the names of failing midplanes and node
    // boards.
    virtual int getFullSystemData(HXVFullSystemList &out, std::vector<std::string> &failing_mps,
                                  std::vector<std::string> &failing_boards) = 0;
    virtual int getJobs(ZVHxJobFilter filter, HXVJobList &out) = 0;
    // Exactly one record on success.
    virtual int getBlock(const std::string &name, HXVBlockList &out) = 0;
    virtual int getBlocks(ZVHxBlockFilter filter, HXVBlockList &out) = 0;
    // Creates the block; its name (generated when the record's is empty) and
    // owner come back. On failure the midplanes at fault are named.
    virtual int addBlock(const HXVBlockData &block, std::string &text, std::string &name,
                         std::string &owner, std::vector<std::string> &failing_mps) = 0;
    virtual int removeBlock(const std::string &name) = 0;
    // Starts the boot.
    virtual int prepareBlock(const std::string &name, int flags) = 0;
    // Frees the block.
    virtual int releaseBlock(const std::string &name) = 0;
    virtual int addBlockUser(int flags, const std::string &name, const std::string &user) = 0;
    virtual int removeBlockUsers(int flags, const std::string &name,
                                 const std::vector<std::string> &users) = 0;
};

class HxManager {
public:
    enum return_codes {
        ZV_HX_SUCCESS = 0,
        ZV_HX_ERROR = 1,
        ZV_HX_NOT_SUPPORTED = 2,
        ZV_HX_NOT_ACTIVE = 3,
        ZV_HX_INCONSISTENT_DATA = 4,
        ZV_HX_RESOURCE_CHANGED = 5,
        ZV_HX_JOB_NOT_FOUND = 6,
    };

    virtual ~HxManager() = default;

    // Loads the interface object when there is none yet, from the
    // description file (see docs/halvex-simulator.md); 0 when it exists and
    // the control system is active (the cluster is then marked Halvex
    // active), otherwise non-zero after a log line.
    // Called by the thread that owns the manager's lock.
    int initializeHXV();
    // The simulator's description file; read by the first successful
    // initializeHXV.
    void descriptionFile(const std::string &path) { _description_file = path; }

    static void cleanHXVData(HXVFullSystemList &records) { records.clear(); }
    static void cleanHXVBlocks(HXVBlockList &records) { records.clear(); }

    // The loaded interface object, or null; set by initializeHXV (tests may
    // install one of their own).
    std::unique_ptr<ZvHxvLibPlugin> hxvsched;

private:
    std::string _description_file;
};
