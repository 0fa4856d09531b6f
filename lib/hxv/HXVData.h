// The plain records that cross the Halvex control system's scheduler
// interface (lib/hxv/HxManager.h), and the enumerations they carry. Values
// are shared with the control system. Records own what they point at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum hxv_hardware_state : int {
    HXV_HW_AVAILABLE = 0,
    HXV_HW_MISSING = 1,
    HXV_HW_ERROR = 2,
    HXV_HW_SERVICE = 3,
    HXV_HW_SOFTWARE_FAILURE = 4,
    HXV_HW_SOME_DOWN = 20,
    HXV_HW_ZV_DRAINED = 21,
    HXV_HW_NAV = 22,
};

enum HXVDimension : int {
    HXV_DIM_A = 0,
    HXV_DIM_B = 1,
    HXV_DIM_C = 2,
    HXV_DIM_D = 3,
    HXV_DIM_E = 4,
    HXV_DIM_NAV = 5,
};

enum hx_quadrant_t : int {
    HXV_QUADRANT_Q1 = 0,
    HXV_QUADRANT_Q2 = 1,
    HXV_QUADRANT_Q3 = 2,
    HXV_QUADRANT_Q4 = 3,
    HXV_QUADRANT_NAV = 4,
};

enum hxv_connectivity_t : int { HXV_TORUS = 0, HXV_MESH = 1, HXV_EITHER = 2, HXV_NAV = 3 };

enum hxv_block_status_filter : int { HX_BLOCKS_ALL = 0, HX_BLOCKS_RUNNING = 1 };

enum hxv_block_status : int {
    HXV_BLOCK_ALLOCATED = 0,
    HXV_BLOCK_BOOTING = 1,
    HXV_BLOCK_FREE = 2,
    HXV_BLOCK_INITIALIZED = 3,
    HXV_BLOCK_TERMINATING = 4,
    HXV_BLOCK_UNINITIALIZED = 20,
    HXV_BLOCK_INITIALIZE_FAILED = 21,
    HXV_BLOCK_NAV = 22,
};

enum hxv_job_type : int {
    HXV_JOB_FILTER_ACTIVE = 0,
    HXV_JOB_FILTER_COMPLETED = 1,
    HXV_JOB_FILTER_ALL = 2,
};

enum hxv_job_status : int {
    HXV_JOB_SETUP = 0,
    HXV_JOB_LOADING = 1,
    HXV_JOB_STARTING = 2,
    HXV_JOB_RUNNING = 3,
    HXV_JOB_DEBUG = 4,
    HXV_JOB_CLEANUP = 5,
    HXV_JOB_TERMINATED = 6,
    HXV_JOB_ERROR = 7,
    HXV_JOB_NAV = 8,
};

enum hxv_inuse : int { HXV_NOT_IN_USE = 0, HXV_ALL_IN_USE = 1, HXV_SUB_DIVIDED_IN_USE = 2 };

enum hxv_switch_inuse : int {
    HXV_SWITCH_NOT_IN_USE = 0,
    HXV_SWITCH_INCLUDED_BOTH = 1,
    HXV_SWITCH_INCLUDED_OUT = 2,
    HXV_SWITCH_INCLUDED_IN = 3,
    HXV_SWITCH_WRAPPED = 4,
    HXV_SWITCH_PASSTHROUGH = 5,
    HXV_SWITCH_WRAPPED_PASSTHROUGH = 6,
};

enum hxv_port_setting : int {
    HXV_PORT_IN = 0,
    HXV_PORT_OUT = 1,
    HXV_PORT_BOTH = 2,
    HXV_PORT_NAV = 3
};

// The machine summary.
struct HXVSchedBriefSystemData {
    struct ABCD {
        uint32_t A = 0, B = 0, C = 0, D = 0;
    };
    struct ABCDE {
        uint32_t A = 0, B = 0, C = 0, D = 0, E = 0;
    };
    ABCD machineSize;    // midplanes along each dimension
    ABCDE midplaneSize;  // compute nodes along each dimension of one midplane
    uint32_t midplaneCount = 0;
    uint32_t switchCount = 0;
    uint32_t cableCount = 0;
};

struct HXNodeBoardData {
    std::string location;
    uint32_t quadrant = 0;  // hx_quadrant_t
    uint32_t state = 0;     // hxv_hardware_state
    bool inUse = false;
    std::string computeBlockName;
};

struct HXSwitchSettingData {
    std::string location;
    uint32_t portSetting = HXV_PORT_NAV;  // hxv_port_setting
    bool isIncludedMidplane = false;
    std::string computeBlockName;
    bool isPassThrough = false;
};

struct HXCableData {
    std::string location;  // the cable's name, also its source end
    std::string destination;
    uint32_t state = 0;  // hxv_hardware_state
};

struct HXSwitchData {
    std::string location;
    std::string mp_location;                         // the midplane the switch belongs to
    uint32_t state = 0;                              // hxv_hardware_state
    uint32_t dimension = static_cast<uint32_t>(-1);  // HXVDimension
    uint32_t inUse = 0;                              // hxv_switch_inuse
    HXCableData cable;  // leaves this switch; empty location when there is none
    std::vector<std::unique_ptr<HXSwitchSettingData>> switch_settings;
};

struct HXIOLinkData {
    std::string location;
    std::string destination;
    uint32_t state = 0;  // hxv_hardware_state
    uint32_t sequence_id = 0;
};

// One midplane with its node boards, switches and I/O links.
struct HXVSchedFullSystemData {
    struct ABCD {
        uint32_t A = 0, B = 0, C = 0, D = 0;
    };
    ABCD rm_loc;  // grid coordinates
    std::string location;
    int State = 0;  // hxv_hardware_state
    uint32_t computeNodeMemory = 0;
    uint32_t availableNodeBoards = 0;  // 16: all
    int inUse = 0;                     // hxv_inuse
    std::string computeBlockName;
    std::vector<std::unique_ptr<HXNodeBoardData>> nodeboards;
    std::vector<std::unique_ptr<HXSwitchData>> switches;
    std::vector<std::unique_ptr<HXIOLinkData>> iolinks;
};

struct HXVBlockData {
    std::string name;
    uint64_t creationId = 0;
    uint32_t status = 0;    // hxv_block_status
    int isSmall = -1;       // 1 smaller than a midplane, 0 whole midplanes, -1 unset
    uint32_t isTorus = 16;  // bit d: dimension d (A=0 .. E=4) is a torus
    int dimensionSize[4] = {-1, -1, -1, -1};
    std::string owner;
    std::string booter;
    uint32_t computeNodeCount = 0;
    std::string microLoaderImage;
    std::string options;
    std::string nodeConfiguration;
    std::string description;
    std::vector<std::string> midplanes;
    std::vector<std::string> passthru;
    std::vector<std::string> nodeboards;
    std::vector<std::string> users;
    std::vector<std::string> iolinks;
};

struct HXVJobData {
    uint64_t DBJobID = 0;
    std::string schedID;  // the step identifier this system gave the job
    std::string computeBlockName;
    uint32_t status = 0;  // hxv_job_status
};

struct ZVHxBlockFilter {
    std::string cmdUser;  // empty: every user's blocks
    hxv_block_status_filter statusFilter = HX_BLOCKS_ALL;
    std::vector<std::string> blockList;  // empty: all blocks
};

struct ZVHxJobFilter {
    hxv_job_type jobFilter = HXV_JOB_FILTER_ACTIVE;
    std::string cmdUser;  // empty: all users
};

using HXVFullSystemList = std::vector<std::unique_ptr<HXVSchedFullSystemData>>;
using HXVBlockList = std::vector<std::unique_ptr<HXVBlockData>>;
using HXVJobList = std::vector<std::unique_ptr<HXVJobData>>;
