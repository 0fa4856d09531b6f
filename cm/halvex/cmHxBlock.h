// The central manager's Halvex block: a set of Halvex hardware one job step
// runs on, either whole midplanes wired per dimension (a large block) or node
// boards of one midplane (a small block). The object mirrors a block of the
// control system and binds it to the machine model, so that placement can
// test, reserve and reuse its hardware.
//
// Locks: a block has none of its own. Its callers hold the block manager's
// "hx_block_manager.lock" (cm/halvex/cmHxBlockManager.h) while they look up,
// define, release or remove blocks and while they read or change the fields
// below; addBlock takes "cmHxManager.lock" for write around the midplanes
// held in error. The control system is called with neither lock taken here.
#pragma once

#include <string>
#include <vector>

#include "cm/halvex/cmHxHardware.h"
#include "cm/halvex/cmHxMP.h"
#include "lib/hxv/HxBlock.h"
#include "lib/hxv/HxManager.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class cmStep;
class cmHxMachine;
class cmHxWiring;

// The description that marks blocks this system defined.
extern const char *const zv_hx_block;

// Run mode of a block.
enum hx_block_type_t : int {
    HPC = 0,
    HTC_SMP = 1,
    HTC_DUAL = 2,
    HTC_VN = 3,
    HTC_LINUX_SMP = 4,
    PTYPE_NAV = 5,
};

// The control system the blocks talk to: the Halvex manager's interface
// object, or null when there is none (no Halvex manager, not initialised).
ZvHxvLibPlugin *hx_control_system();

// The identity this system's blocks belong to: the cluster's
// HX_SERVICE_USER ("root" unless set). Blocks booted by it count as the
// scheduler's, and it owns the blocks the scheduler defines.
std::string hx_service_user();

class cmHxBlock : public HxBlock {
public:
    // An empty block of the machine: no name, not initialized, not in the
    // database, reuse enabled.
    explicit cmHxBlock(cmHxMachine *machine);
    // A named block that no machine model binds (tests, the step's view).
    explicit cmHxBlock(const char *block_name);
    ~cmHxBlock() override;
    cmHxBlock(const cmHxBlock &) = delete;
    cmHxBlock &operator=(const cmHxBlock &) = delete;

    // Attributes, as read from the control system or set before addBlock.
    const std::string &owner() const { return _owner; }
    void owner(const std::string &who) { _owner = who; }
    const std::string &booter() const { return _booter; }
    void booter(const std::string &who) { _booter = who; }
    const std::string &description() const { return _description; }
    void description(const std::string &text) { _description = text; }
    const std::string &nodeConfiguration() const { return _node_configuration; }
    void nodeConfiguration(const std::string &text) { _node_configuration = text; }
    const std::string &microLoaderImage() const { return _micro_loader_image; }
    const std::string &options() const { return _options; }
    hx_block_type_t blockType() const { return _block_type; }
    void blockType(hx_block_type_t t) { _block_type = t; }
    // Bit d (A=0 .. E=4) set: a torus in dimension d.
    unsigned connectivity() const { return _connectivity; }
    void connectivity(unsigned bits) { _connectivity = bits; }
    hxv_block_status hxBlockStatus() const { return state(); }

    // Name lists of the block's pass-through midplanes and users; those of
    // its midplanes, cables, node boards and I/O links, and its shape
    // (midplanes along A to D, or compute nodes for a small block), are the
    // base's.
    std::vector<std::string> passthruList, userList;

    // Binding. setWiring adds to a new block the midplanes at the set
    // coordinates of the four wirings (A varying fastest in the machine
    // index), the cables they take (D, C, B then A), and a switch copy for
    // each cable leaving a midplane outside the block.
    void setWiring(const cmHxWiring &a, const cmHxWiring &b, const cmHxWiring &c,
                   const cmHxWiring &d);
    void updateSwitches(cmHxCable *cable);
    // From one record of the control system into an emptied block: 0 bound,
    // -1 when the record names hardware the model lacks or is inconsistent
    // (what was bound so far stays, _initialized clear).
    int initResources(const HXVBlockData &record);
    // Empties every name and component list and the switch copies; clears
    // _initialized. Always 0.
    int wipeResources();

    // Defaults of a block this system is about to define: type HPC, owner
    // the service identity, no booter, status free, description
    // zv_hx_block, _belongs_to_ZV.
    void setDefaultParameters();
    // The names of the midplanes, node boards and I/O links, each followed
    // by a blank; built on first use.
    const std::string &useString();
    void setCmStep(cmStep *step) { _cm_step = step; }
    cmStep *getCmStep() const { return _cm_step; }

    // The control system. Each returns HxManager::ZV_HX_SUCCESS or
    // ZV_HX_ERROR (loadResources: 0 or 1) and logs its failures; without a
    // control system each fails.
    int addBlock(cmStep *step);
    int loadResources();
    int createBlock();
    int destroyBlock();
    int removeBlock();
    int addUser(const std::string &user);
    int setUser(const std::string &user);
    bool userExists(const std::string &user) const;
    // The user may run on the block in its present state.
    bool checkUser(const std::string &user) const;

    // A midplane of the block is drained, or refused by the step's class.
    bool isOnDrain(cmStep *step);
    // _belongs_to_ZV, or booted by the service identity.
    bool bootedByZV() const;

    // Reuse (cm/halvex/cmHxBlockReuse.cpp).
    bool reusable() const;
    int reuseWeight() const { return _reuse_weight; }
    void reuseWeight(int weight) { _reuse_weight = weight; }
    void update_reuse_weights();
    void compute_reuse_weight_vector();
    void reuse_weight_vector_insert(int weight, const std::string &block_name);
    // True when this block's weight vector is heavier than the other's: the
    // other is preferred.
    bool compare_reuse_weight_vector(const cmHxBlock *other) const;
    std::string reuse_weight_vector_string() const;
    // Adds, without duplicates, the blocks occupying the hardware this block
    // would take.
    void get_interfering_blocks(Vector<string> &names) const;

    const std::vector<cmHxMP *> &getMPs() const { return _MPs; }
    const std::vector<cmHxCable *> &getCables() const { return _cables; }
    const std::vector<cmHxNodeBoard *> &getNodeBoards() const { return _nodeboards; }
    const std::vector<cmHxIOLink *> &getIOLinks() const { return _iolinks; }
    cmHxMachine *machine() const { return _hx_mach; }

    // Fields, in the order of the block's model. Callers hold
    // "hx_block_manager.lock" (see the top of this file).
    cmStep *_cm_step = nullptr;  // not counted; cleared when the step leaves
    std::string _job_id;         // the control system's job on the block
    cmHxMachine *const _hx_mach;
    std::vector<cmHxMP *> _MPs;  // the model's, never freed here
    std::vector<cmHxMP *> _passthrus;
    std::vector<cmHxCable *> _cables;
    std::vector<cmHxNodeBoard *> _nodeboards;  // ascending by location
    std::vector<cmHxIOLink *> _iolinks;
    // The switches the block sets (the model's): those in use of its own
    // midplanes, and the pass-through ones of a new block.
    std::vector<cmHxSwitch *> _switches;
    bool _initialized = false;
    bool _in_database = false;
    bool _belongs_to_ZV = false;
    bool _reuse_enabled = true;
    bool _interferes_with_td = false;
    int _reuse_weight = 0;
    bool _is_destroyed = false;
    ResourceAmount<int> _exclusive{USED_CONNOTATION};  // the block on its hardware
    std::vector<int> _reuse_weight_vector;
    std::vector<std::string> _reuse_block_W1_vector, _reuse_block_W2_vector;
    std::string _resource_use_string;
    bool _is_reused_block = false;

private:
    // Takes the switch and the cables at its ends not taken yet; their
    // names go into the use text.
    void addSwitchAndCables(cmHxSwitch *sw, std::string &use);
    // The midplanes the control system blamed for a refused definition are
    // held in error by the Halvex manager (under "cmHxManager.lock").
    void holdMidplanesInError(const std::vector<std::string> &names);

    std::string _owner, _booter, _description, _node_configuration, _micro_loader_image, _options;
    hx_block_type_t _block_type = HPC;
    unsigned _connectivity = 0;
};

// The node-board order of a block: by location, bytewise.
bool nbsort_fcn(const cmHxNodeBoard *a, const cmHxNodeBoard *b);

// Adds the text to the list unless it is empty or already there.
void insert_unique(const std::string &text, std::vector<std::string> &list);
