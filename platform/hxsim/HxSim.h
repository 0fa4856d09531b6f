// The in-process simulator of the Halvex control system: the scheduler
// interface answered from a simulated machine with its block and job tables
// (HxSimMachine.h). Tests script its failures and read its call counts and
// recorded requests. Every member takes the simulator's lock alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/hxv/HxManager.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "platform/hxsim/HxSimMachine.h"

enum class HxSimOp : int {
    Connect,
    BriefSystemData,
    FullSystemData,
    Jobs,
    Block,
    Blocks,
    AddBlock,
    RemoveBlock,
    PrepareBlock,
    ReleaseBlock,
    AddBlockUser,
    RemoveBlockUsers,
    Count
};

class HxSim : public ZvHxvLibPlugin {
public:
    explicit HxSim(HxSimMachine machine) : m(std::move(machine)) {}
    // From a description file; null after a log line naming the fault.
    static std::unique_ptr<HxSim> fromFile(const std::string &path);

    int connect() override EXCLUDES(mtx);
    int getBriefSystemData(HXVSchedBriefSystemData &out) override EXCLUDES(mtx);
    int getFullSystemData(HXVFullSystemList &out, std::vector<std::string> &failing_mps,
                          std::vector<std::string> &failing_boards) override EXCLUDES(mtx);
    int getJobs(ZVHxJobFilter filter, HXVJobList &out) override EXCLUDES(mtx);
    int getBlock(const std::string &name, HXVBlockList &out) override EXCLUDES(mtx);
    int getBlocks(ZVHxBlockFilter filter, HXVBlockList &out) override EXCLUDES(mtx);
    int addBlock(const HXVBlockData &block, std::string &text, std::string &name,
                 std::string &owner, std::vector<std::string> &failing_mps) override EXCLUDES(mtx);
    int removeBlock(const std::string &name) override EXCLUDES(mtx);
    int prepareBlock(const std::string &name, int flags) override EXCLUDES(mtx);
    int releaseBlock(const std::string &name) override EXCLUDES(mtx);
    int addBlockUser(int flags, const std::string &name, const std::string &user) override
        EXCLUDES(mtx);
    int removeBlockUsers(int flags, const std::string &name,
                         const std::vector<std::string> &users) override EXCLUDES(mtx);

    // Scripts. Not active: every operation answers ZV_HX_NOT_ACTIVE.
    void active(bool on) EXCLUDES(mtx);
    // The next `times` calls of the operation answer rc and do nothing.
    void failNext(HxSimOp op, int rc, int times = 1) EXCLUDES(mtx);
    // The block's records name a midplane the machine lacks, so that the
    // central manager cannot compose it.
    void spoilBlock(const std::string &name) EXCLUDES(mtx);
    // Other hardware from now on (the blocks and jobs stay): the next
    // summary tells the central manager that its model no longer matches.
    void replaceHardware(const HxSimMachine &hardware) EXCLUDES(mtx);

    // What tests read.
    int calls(HxSimOp op) const EXCLUDES(mtx);
    // The records addBlock accepted, in call order.
    std::vector<HXVBlockData> addedBlocks() const EXCLUDES(mtx);
    // The names releaseBlock freed, in call order.
    std::vector<std::string> releasedBlocks() const EXCLUDES(mtx);

private:
    // Counts the call; a scripted or inactive answer when there is one.
    bool scripted(HxSimOp op, int &rc) REQUIRES(mtx);
    HXVBlockData *find(const std::string &name) REQUIRES(mtx);
    std::unique_ptr<HXVBlockData> record(const HXVBlockData &block) const REQUIRES(mtx);
    std::unique_ptr<HXVSchedFullSystemData> midplaneRecord(int index) const REQUIRES(mtx);

    mutable StdMutex mtx;
    HxSimMachine m GUARDED_BY(mtx);
    bool is_active GUARDED_BY(mtx) = true;
    int call_count[static_cast<int>(HxSimOp::Count)] GUARDED_BY(mtx) = {};
    int fail_rc[static_cast<int>(HxSimOp::Count)] GUARDED_BY(mtx) = {};
    int fail_times[static_cast<int>(HxSimOp::Count)] GUARDED_BY(mtx) = {};
    std::vector<std::string> spoiled GUARDED_BY(mtx);
    std::vector<HXVBlockData> added GUARDED_BY(mtx);
    std::vector<std::string> released GUARDED_BY(mtx);
    uint64_t next_creation_id GUARDED_BY(mtx) = 1;
};
