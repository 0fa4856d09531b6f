/*
 * Answers the scheduler's control-system requests from one in-memory machine. Each request takes
 * the lock and then asks scripted(), which may end it with a prepared return code before a table
 * is read or changed. Queries build fresh records, and midplane records work out at query time
 * which hardware is in use from the blocks that are not free, so no usage state has to be kept in
 * step when a block boots, is released or is removed. Requests that change blocks edit the same
 * tables, and accepted additions and releases are also noted for tests to read.
 */
#include "platform/hxsim/HxSim.h"

#include <algorithm>

#include "lib/fwork/Debug.h"

namespace {

// Stands in the records of a spoiled block: no machine has it.
const char *const ABSENT_MIDPLANE = "M-absent";

bool contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::unique_ptr<HxSim> HxSim::fromFile(const std::string &path) {
    HxSimMachine machine;
    std::string error;
    if (!HxSimMachine::readFile(path, machine, error)) {
        dprintfx(DBG_ALWAYS, "HX: simulator: refusing the description %s\n", error.c_str());
        return nullptr;
    }
    return std::make_unique<HxSim>(std::move(machine));
}

// True means that the caller must return rc at once; false leaves rc as the caller set it, so its
// initial success value stands. The count goes up first, so refused calls are counted too. An
// inactive simulator answers before the failure script is looked at and uses up none of it: after
// failNext(op, rc, 2) and one call while inactive, two failures are still to come.
bool HxSim::scripted(HxSimOp op, int &rc) {
    int i = static_cast<int>(op);
    call_count[i]++;
    if (!is_active) {
        rc = HxManager::ZV_HX_NOT_ACTIVE;
        return true;
    }
    if (fail_times[i] > 0) {
        fail_times[i]--;
        rc = fail_rc[i];
        return true;
    }
    return false;
}

// The pointer leads into m.blocks, so adding or erasing a block can invalidate it. Use it only
// within the same locked call.
HXVBlockData *HxSim::find(const std::string &name) {
    for (HXVBlockData &b : m.blocks)
        if (b.name == name) return &b;
    return nullptr;
}

// Spoiling touches only the copy that is handed out. The stored block keeps its true midplanes, on
// which the usage in midplaneRecord() depends.
std::unique_ptr<HXVBlockData> HxSim::record(const HXVBlockData &block) const {
    auto r = std::make_unique<HXVBlockData>(block);
    if (contains(spoiled, block.name)) r->midplanes.insert(r->midplanes.begin(), ABSENT_MIDPLANE);
    return r;
}

int HxSim::connect() {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    // The result can be ignored, because nothing is left to do either way and rc already holds
    // success or the scripted answer.
    scripted(HxSimOp::Connect, rc);
    return rc;
}

int HxSim::getBriefSystemData(HXVSchedBriefSystemData &out) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::BriefSystemData, rc)) return rc;
    out.machineSize = {static_cast<uint32_t>(m.shape[0]), static_cast<uint32_t>(m.shape[1]),
                       static_cast<uint32_t>(m.shape[2]), static_cast<uint32_t>(m.shape[3])};
    out.midplaneSize = {
        static_cast<uint32_t>(m.node_shape[0]), static_cast<uint32_t>(m.node_shape[1]),
        static_cast<uint32_t>(m.node_shape[2]), static_cast<uint32_t>(m.node_shape[3]),
        static_cast<uint32_t>(m.node_shape[4])};
    out.midplaneCount = static_cast<uint32_t>(m.midplanes.size());
    out.switchCount = static_cast<uint32_t>(m.switches.size());
    // A cable is counted at the switch it leaves from. A parsed machine with sides 2, 1, 1, 1 has
    // 8 switches but only 2 cables, since sides of 1 have none.
    out.cableCount = static_cast<uint32_t>(
        std::count_if(m.switches.begin(), m.switches.end(),
                      [](const HxSimSwitch &s) { return !s.cable_to.empty(); }));
    return rc;
}

// Lays down the hardware as described first and then the usage on top, because the second step
// looks up boards and switches in the record built by the first. The index is not checked and must
// be a position in m.midplanes.
std::unique_ptr<HXVSchedFullSystemData> HxSim::midplaneRecord(int index) const {
    const HxSimMidplane &mp = m.midplanes[index];
    auto r = std::make_unique<HXVSchedFullSystemData>();
    r->rm_loc = {static_cast<uint32_t>(mp.coord[0]), static_cast<uint32_t>(mp.coord[1]),
                 static_cast<uint32_t>(mp.coord[2]), static_cast<uint32_t>(mp.coord[3])};
    r->location = mp.location;
    r->State = mp.state;
    r->computeNodeMemory = mp.memory_mb;
    r->inUse = HXV_NOT_IN_USE;
    for (int n = 0; n < HXSIM_BOARDS; n++) {
        const HxSimBoard &board = mp.boards[n];
        auto b = std::make_unique<HXNodeBoardData>();
        b->location = board.location;
        // Four boards make a quadrant: board 3 is in quadrant 0, board 4 in quadrant 1.
        b->quadrant = static_cast<uint32_t>(n / 4);
        b->state = board.state;
        if (board.state == HXV_HW_AVAILABLE) r->availableNodeBoards++;
        for (int j = 0; j < board.iolinks; j++) {
            auto link = std::make_unique<HXIOLinkData>();
            link->location = board.location + "-J" + std::to_string(j);
            link->destination = link->location + "-ION";
            // A link has no state of its own in the machine and follows its board.
            link->state = board.state;
            // The number runs on through the whole midplane. With two links on every board, the
            // first link of board 1 gets 2.
            link->sequence_id = static_cast<uint32_t>(r->iolinks.size());
            r->iolinks.push_back(std::move(link));
        }
        r->nodeboards.push_back(std::move(b));
    }
    for (const HxSimSwitch &sw : m.switches) {
        if (sw.midplane != index) continue;
        auto s = std::make_unique<HXSwitchData>();
        s->location = sw.location;
        s->mp_location = mp.location;
        s->state = sw.state;
        s->dimension = static_cast<uint32_t>(sw.dimension);
        s->inUse = HXV_SWITCH_NOT_IN_USE;
        if (!sw.cable_to.empty())
            s->cable = {sw.location, sw.cable_to, static_cast<uint32_t>(sw.cable_state)};
        r->switches.push_back(std::move(s));
    }
    // What the blocks that are not free hold.
    for (const HXVBlockData &b : m.blocks) {
        // Blocks are applied in table order, so if two that are not free name the same board, the
        // later one's name stands.
        if (b.status == HXV_BLOCK_FREE) continue;
        if (b.isSmall == 1) {
            for (const auto &board : r->nodeboards) {
                if (!contains(b.nodeboards, board->location)) continue;
                board->inUse = true;
                board->computeBlockName = b.name;
                r->inUse = HXV_SUB_DIVIDED_IN_USE;
            }
            // A completed small block also lists its midplane in midplanes, so going on from here
            // would mark that midplane as wholly in use.
            continue;
        }
        bool whole = contains(b.midplanes, mp.location);
        bool passed = contains(b.passthru, mp.location);
        if (whole) {
            r->inUse = HXV_ALL_IN_USE;
            r->computeBlockName = b.name;
            for (const auto &board : r->nodeboards) {
                board->inUse = true;
                board->computeBlockName = b.name;
            }
        }
        for (const auto &s : r->switches) {
            // A block needs switches only in dimensions where it is larger than one midplane. For
            // a block of size 2, 1, 1, 1 the dimension 0 switch of a member is marked as included
            // both ways and that of a pass-through midplane as passed through, while dimensions 1
            // to 3 stay unused.
            if (b.dimensionSize[s->dimension] <= 1 || !(whole || passed)) continue;
            s->inUse = whole ? HXV_SWITCH_INCLUDED_BOTH : HXV_SWITCH_PASSTHROUGH;
        }
    }
    return r;
}

int HxSim::getFullSystemData(HXVFullSystemList &out, std::vector<std::string> &failing_mps,
                             std::vector<std::string> &failing_boards) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::FullSystemData, rc)) return rc;
    for (size_t i = 0; i < m.midplanes.size(); i++) {
        const HxSimMidplane &mp = m.midplanes[i];
        // Only the error state puts a name on the failing lists. Missing hardware or hardware in
        // service shows in the records alone.
        if (mp.state == HXV_HW_ERROR) failing_mps.push_back(mp.location);
        for (const HxSimBoard &board : mp.boards)
            if (board.state == HXV_HW_ERROR) failing_boards.push_back(board.location);
        out.push_back(midplaneRecord(static_cast<int>(i)));
    }
    return rc;
}

int HxSim::getJobs(ZVHxJobFilter filter, HXVJobList &out) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::Jobs, rc)) return rc;
    for (size_t i = 0; i < m.jobs.size(); i++) {
        const HXVJobData &job = m.jobs[i];
        // Cleanup still counts as active; only terminated and failed jobs have ended. A filter
        // value other than the two tested below lets both kinds through.
        bool ended = job.status == HXV_JOB_TERMINATED || job.status == HXV_JOB_ERROR;
        if (filter.jobFilter == HXV_JOB_FILTER_ACTIVE && ended) continue;
        if (filter.jobFilter == HXV_JOB_FILTER_COMPLETED && !ended) continue;
        // job_users runs parallel to jobs, so one index serves both.
        if (!filter.cmdUser.empty() && m.job_users[i] != filter.cmdUser) continue;
        out.push_back(std::make_unique<HXVJobData>(job));
    }
    return rc;
}

int HxSim::getBlock(const std::string &name, HXVBlockList &out) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::Block, rc)) return rc;
    const HXVBlockData *b = find(name);
    // Asking for one unknown block is an error, whereas getBlocks() with a list that matches
    // nothing succeeds and adds nothing.
    if (b == nullptr) {
        dprintfx(DBG_HALVEX, "HX: simulator: no block %s\n", name.c_str());
        return HxManager::ZV_HX_ERROR;
    }
    out.push_back(record(*b));
    return rc;
}

int HxSim::getBlocks(ZVHxBlockFilter filter, HXVBlockList &out) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::Blocks, rc)) return rc;
    for (const HXVBlockData &b : m.blocks) {
        // Running here means not free, so booting and terminating blocks pass as well.
        if (filter.statusFilter == HX_BLOCKS_RUNNING && b.status == HXV_BLOCK_FREE) continue;
        // A user sees the blocks he owns and those that list him. An empty user sets no limit, and
        // neither does an empty block list below.
        if (!filter.cmdUser.empty() && b.owner != filter.cmdUser &&
            !contains(b.users, filter.cmdUser))
            continue;
        if (!filter.blockList.empty() && !contains(filter.blockList, b.name)) continue;
        out.push_back(record(b));
    }
    return rc;
}

int HxSim::addBlock(const HXVBlockData &block, std::string &, std::string &name, std::string &owner,
                    std::vector<std::string> &failing_mps) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::AddBlock, rc)) return rc;
    std::string why;
    // completeBlock() writes derived fields into the block it checks, so it gets a copy and the
    // caller's block stays as it was.
    HXVBlockData b = block;
    if (!hxsimGoodName(b.name))
        why = "a block name of at most 64 letters, digits and . _ - is needed";
    else if (find(b.name) != nullptr)
        why = "the name is taken";
    else if (m.blocks.size() >= HXSIM_MAX_BLOCKS)
        why = "the block table is full";
    else if (!m.completeBlock(b, why)) {
        // completeBlock() stops at its first fault. Going through the list again reports every
        // unknown midplane; unknown boards and pass-through midplanes are named only in the log
        // line.
        for (const std::string &mp : b.midplanes)
            if (m.midplaneIndex(mp) < 0) failing_mps.push_back(mp);
    }
    if (!why.empty()) {
        dprintfx(DBG_ALWAYS, "HX: simulator: refusing to add block %s: %s\n", block.name.c_str(),
                 why.c_str());
        return HxManager::ZV_HX_ERROR;
    }
    // A new block starts free and without a booter, whatever the caller sent, and takes up
    // hardware only after prepareBlock(). Refused blocks have returned by now and use up no
    // creation id.
    b.status = HXV_BLOCK_FREE;
    b.creationId = next_creation_id++;
    b.booter.clear();
    name = b.name;
    owner = b.owner;
    // This copy must come before the next line, which moves b away.
    added.push_back(b);
    m.blocks.push_back(std::move(b));
    return rc;
}

// The block goes whatever its status is. Jobs that name it and its entry in added both stay.
int HxSim::removeBlock(const std::string &name) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::RemoveBlock, rc)) return rc;
    auto it = std::find_if(m.blocks.begin(), m.blocks.end(),
                           [&](const HXVBlockData &b) { return b.name == name; });
    if (it == m.blocks.end()) return HxManager::ZV_HX_ERROR;
    m.blocks.erase(it);
    return rc;
}

int HxSim::prepareBlock(const std::string &name, int) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::PrepareBlock, rc)) return rc;
    HXVBlockData *b = find(name);
    if (b == nullptr) return HxManager::ZV_HX_ERROR;
    // The boot ends at once.
    b->status = HXV_BLOCK_INITIALIZED;
    // The boot runs in the owner's name and replaces an earlier booter. No earlier status is
    // refused.
    b->booter = b->owner;
    return rc;
}

int HxSim::releaseBlock(const std::string &name) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::ReleaseBlock, rc)) return rc;
    HXVBlockData *b = find(name);
    if (b == nullptr) return HxManager::ZV_HX_ERROR;
    b->status = HXV_BLOCK_FREE;
    b->booter.clear();
    // Releasing a block that is already free succeeds too and notes the name once more.
    released.push_back(name);
    return rc;
}

int HxSim::addBlockUser(int, const std::string &name, const std::string &user) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::AddBlockUser, rc)) return rc;
    HXVBlockData *b = find(name);
    if (b == nullptr || !hxsimGoodName(user) || b->users.size() >= HXSIM_MAX_LIST)
        return HxManager::ZV_HX_ERROR;
    // Naming a listed user again changes nothing and still succeeds while the list is below its
    // limit.
    if (!contains(b->users, user)) b->users.push_back(user);
    return rc;
}

int HxSim::removeBlockUsers(int, const std::string &name, const std::vector<std::string> &users) {
    StdMutexLock hold(mtx);
    int rc = HxManager::ZV_HX_SUCCESS;
    if (scripted(HxSimOp::RemoveBlockUsers, rc)) return rc;
    HXVBlockData *b = find(name);
    if (b == nullptr) return HxManager::ZV_HX_ERROR;
    // Names that are not on the block's list are passed over without an error.
    std::erase_if(b->users, [&](const std::string &u) { return contains(users, u); });
    return rc;
}

void HxSim::active(bool on) {
    StdMutexLock hold(mtx);
    is_active = on;
}

// A new script replaces what is left of the last one for the same operation, and a count of 0
// cancels it.
void HxSim::failNext(HxSimOp op, int rc, int times) {
    StdMutexLock hold(mtx);
    fail_rc[static_cast<int>(op)] = rc;
    fail_times[static_cast<int>(op)] = times;
}

// The name need not exist yet: a block added later under it is spoiled as well.
void HxSim::spoilBlock(const std::string &name) {
    StdMutexLock hold(mtx);
    if (!contains(spoiled, name)) spoiled.push_back(name);
}

// The blocks are not completed again, so they may go on naming midplanes that the new hardware
// lacks. Such names simply match nothing in midplaneRecord().
void HxSim::replaceHardware(const HxSimMachine &hardware) {
    StdMutexLock hold(mtx);
    std::copy(hardware.shape, hardware.shape + 4, m.shape);
    std::copy(hardware.node_shape, hardware.node_shape + 5, m.node_shape);
    m.midplanes = hardware.midplanes;
    m.switches = hardware.switches;
}

int HxSim::calls(HxSimOp op) const {
    StdMutexLock hold(mtx);
    return call_count[static_cast<int>(op)];
}

// Returned by value, since a reference would be read after the lock is gone.
std::vector<HXVBlockData> HxSim::addedBlocks() const {
    StdMutexLock hold(mtx);
    return added;
}

std::vector<std::string> HxSim::releasedBlocks() const {
    StdMutexLock hold(mtx);
    return released;
}
