// The simulated Halvex machine and its block and job tables, as read from a
// description file (docs/halvex-simulator.md). Plain data, no lock: the
// simulator (HxSim.h) guards its copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/hxv/HXVData.h"

// Bounds of a description: larger or deeper ones are refused.
constexpr size_t HXSIM_MAX_FILE_BYTES = 256 * 1024;
constexpr size_t HXSIM_MAX_LINE = 254;
constexpr int HXSIM_MAX_SIDE = 16;
constexpr int HXSIM_MAX_MIDPLANES = 1024;
constexpr int HXSIM_MAX_NODE_SIDE = 16;
constexpr int HXSIM_MAX_IOLINKS_PER_BOARD = 8;
constexpr size_t HXSIM_MAX_BLOCKS = 1024;
constexpr size_t HXSIM_MAX_JOBS = 4096;
constexpr size_t HXSIM_MAX_NAME = 64;
constexpr size_t HXSIM_MAX_LIST = 1024;

constexpr int HXSIM_BOARDS = 16;  // per midplane, four per quadrant

// Names of hardware, blocks, users and steps: at most HXSIM_MAX_NAME
// letters, digits and the characters . _ -
bool hxsimGoodName(const std::string &word);

struct HxSimBoard {
    std::string location;
    hxv_hardware_state state = HXV_HW_AVAILABLE;
    int iolinks = 0;
};

struct HxSimMidplane {
    std::string location;
    int coord[4] = {0, 0, 0, 0};
    hxv_hardware_state state = HXV_HW_AVAILABLE;
    uint32_t memory_mb = 0;
    HxSimBoard boards[HXSIM_BOARDS];
};

// One per midplane and dimension; the cable that leaves it, when its
// dimension has more than one midplane, runs to the next midplane of the
// ring.
struct HxSimSwitch {
    std::string location;
    int midplane = 0;  // index in HxSimMachine::midplanes
    int dimension = 0;
    hxv_hardware_state state = HXV_HW_AVAILABLE;
    std::string cable_to;  // the far switch, empty without a cable
    hxv_hardware_state cable_state = HXV_HW_AVAILABLE;
};

struct HxSimMachine {
    int shape[4] = {0, 0, 0, 0};           // midplanes along A to D
    int node_shape[5] = {4, 4, 4, 4, 2};   // compute nodes of one midplane along A to E
    std::vector<HxSimMidplane> midplanes;  // A varies fastest
    std::vector<HxSimSwitch> switches;     // four per midplane, A to D
    std::vector<HXVBlockData> blocks;
    std::vector<HXVJobData> jobs;
    std::vector<std::string> job_users;  // the owner of each job, by index

    int nodesPerMidplane() const;
    int nodesPerBoard() const { return nodesPerMidplane() / HXSIM_BOARDS; }
    // Index of the midplane, or -1.
    int midplaneIndex(const std::string &location) const;
    // Midplane and board indexes of a node board's location; false when
    // unknown.
    bool boardIndex(const std::string &location, int &mp, int &board) const;
    int switchIndex(const std::string &location) const;
    // Fills the derived fields of a block record from its midplanes and
    // node boards (small flag, sizes, node count, I/O links); false, with
    // the reason, when it names hardware the machine lacks or none at all.
    bool completeBlock(HXVBlockData &block, std::string &why) const;

    // Reads a description; false, with the reason (and line), when it is
    // malformed or out of bounds.
    static bool parse(const std::string &text, HxSimMachine &out, std::string &error);
    static bool readFile(const std::string &path, HxSimMachine &out, std::string &error);
};
