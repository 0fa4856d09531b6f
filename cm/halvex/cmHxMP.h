// A midplane of the Halvex machine model: its grid place, its 16 node
// boards in four quadrants, its I/O links, one switch per dimension, and
// the amounts and marks that the accounting and the block tests read. In
// expressions it answers the name "Memory" with its compute nodes' memory
// in megabytes. Owned by the machine (cmHxMachine.h); no lock of its own:
// callers hold "hx_machine.lock".
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cm/halvex/cmHxHardware.h"

class cmHxMP : public cmHxPart {
public:
    cmHxMP(const char *where, int64_t memory_mb);

    int64_t computeNodeMemory() const { return _memory_mb; }
    void computeNodeMemory(int64_t memory_mb) { _memory_mb = memory_mb; }
    using Context::fetch;
    Element *fetch(const char *name) override;

    // Grid coordinates along A to D.
    int coord(int d) const { return _coord[d]; }
    void setABCD(int a, int b, int c, int d);
    hxv_inuse inUse() const { return _inuse; }
    void inUse(hxv_inuse u) { _inuse = u; }

    // The quadrant Q1 to Q4 (null for any other value).
    cmHxQuadrant *getQuadrant(hx_quadrant_t q);
    // Node boards and I/O links in the order they were added, and by
    // location (null when the midplane has none of that name).
    const std::vector<cmHxNodeBoard *> &nodeboards() const { return _nodeboards; }
    const std::vector<cmHxIOLink *> &iolinks() const { return _iolinks; }
    void addNodeBoard(cmHxNodeBoard *board);
    void addIOLink(cmHxIOLink *link);
    cmHxNodeBoard *findNodeBoard(const std::string &where) const;
    cmHxIOLink *findIOLink(const std::string &where) const;
    // The first switch of the dimension, or null.
    cmHxSwitch *getSwitch(HXVDimension dim) const;
    void addSwitch(cmHxSwitch *sw) { _switches.push_back(sw); }

    // Usable I/O links: those in state available on available boards
    // (kept by the boards it holds).
    int availableIOLinkCount() const { return _available_iolinks; }
    void availableIOLinks(int by) { _available_iolinks += by; }
    // The smallest block, in compute nodes, the usable I/O allows: -1 with
    // no usable link, 32 with 32 or more, 64 with 16 to 31, 128 with 8 to
    // 15, 256 with 4 to 7, 512 with 1 to 3.
    int minBlockSize() const;

    // Accounting (the machine's passes call these). A small block claims
    // the boards it names and their quadrants, a large one the whole
    // midplane; both count as a running block. Until a small block claims
    // some, its boards, their links and its quadrants hold no requirement:
    // a reset passes over them, and so does a move of the whole midplane
    // that reaches slot 0 alone (hxMoveReachesSlotZeroAlone).
    void initializeRequirementsOnResources();
    void changeRequirementsOnResources(const cmHxBlock *block, int by);
    void moveByRequirements(const cmHxBlock *block, HxAmountMove move);
    // Sets or clears the exclude marks of the midplane, its quadrants,
    // boards and links (the midplane's node-board mark stays).
    void reservationExclude(bool v);
    // Clears every exclude mark, the node-board one too.
    void initializeReservationExcludeResources();

    ResourceAmount<int> _exclusive{USED_CONNOTATION};      // blocks holding the whole midplane
    ResourceAmount<int> _steps_running{USED_CONNOTATION};  // blocks on it, large or small
    ResourceAmount<int> _reserved{USED_CONNOTATION};
    ResourceAmount<int> _nodeboard_reserved{USED_CONNOTATION};
    bool _reservation_exclude = false;
    bool _reservation_nodeboard_exclude = false;
    bool _reservation_include = false;
    bool _reservation_nodeboard_include = false;
    bool _on_drain_list = false;
    // On the model's list of the midplanes that may hold a requirement.
    bool _required_listed = false;
    int _reuse_weight = 0;

private:
    int64_t _memory_mb;
    int _available_iolinks = 0;
    // A small block's requirement reached its boards and quadrants since
    // their last reset.
    bool _boards_required = false;
    int _coord[4] = {0, 0, 0, 0};
    hxv_inuse _inuse = HXV_NOT_IN_USE;
    cmHxQuadrant _quadrants[4];
    std::vector<cmHxNodeBoard *> _nodeboards;
    std::vector<cmHxIOLink *> _iolinks;
    std::vector<cmHxSwitch *> _switches;
    std::unordered_map<std::string, cmHxNodeBoard *> _nodeboardHash;
    std::unordered_map<std::string, cmHxIOLink *> _iolinkHash;
};
