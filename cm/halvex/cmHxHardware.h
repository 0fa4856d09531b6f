// The hardware pieces of the central manager's Halvex machine model below
// the midplane: I/O links, node boards, quadrants, switches and cables.
// Each counts its use in amounts per virtual space (used connotation) with a
// requirement that the machine's accounting passes set; the marks say
// whether an advance reservation excludes or includes the piece. The
// machine (cmHxMachine.h) owns every piece; pieces point at each other
// without owning. No piece takes a lock: callers hold "hx_machine.lock".
#pragma once

#include <string>
#include <vector>

#include "lib/hxv/HXVData.h"
#include "lib/hxv/HxBlock.h"
#include "lib/util/ResourceAmount.h"

class cmHxBlock;
class cmHxMP;
class cmHxQuadrant;
class cmStep;

// The four ways the accounting moves an amount by its requirement: less or
// more use in the virtual spaces from the current to the last interfering
// one, or in the real amount and every space up to the last interfering.
enum class HxAmountMove { IncreaseVirtual, DecreaseVirtual, IncreaseReal, DecreaseReal };

// Applies the move to one amount.
void hxMoveAmount(ResourceAmount<int> &amount, HxAmountMove move);
// The move reaches no slot of the timeline but slot 0, which every amount
// stores: a move by a zero requirement then changes no stored value. Over
// a span with other slots it may open a slot an amount lacks (a copy of
// slot 0 that no longer follows it), so such a move is made.
bool hxMoveReachesSlotZeroAlone(HxAmountMove move);

// A piece with a location (HxHardware) and the state the control system
// reports, or the one the central manager sets.
class cmHxPart : public HxHardware {
public:
    explicit cmHxPart(const std::string &where) : HxHardware(where.c_str()) {}
    hxv_hardware_state state() const { return _state; }
    void state(hxv_hardware_state s) { _state = s; }
    // The block the control system says uses the piece; empty when none.
    const std::string &computeBlockName() const { return _block_name; }
    void computeBlockName(const std::string &name) { _block_name = name; }
    const char *name() const { return location().c_str(); }

private:
    hxv_hardware_state _state = HXV_HW_AVAILABLE;
    std::string _block_name;
};

class cmHxNodeBoard;

class cmHxIOLink : public cmHxPart {
public:
    cmHxIOLink(const std::string &where, const std::string &destination, cmHxMP *mp)
        : cmHxPart(where), _destination(destination), _my_mp(mp) {}
    const std::string &destination() const { return _destination; }
    cmHxMP *myMP() const { return _my_mp; }
    // Its state; the board it belongs to keeps the count of its usable links.
    using cmHxPart::state;
    void state(hxv_hardware_state s);
    void myBoard(cmHxNodeBoard *board) { _my_board = board; }

    ResourceAmount<int> _exclusive{USED_CONNOTATION};  // blocks below a node board using it
    ResourceAmount<int> reserved{USED_CONNOTATION};
    bool _reservation_include = false;
    bool _reservation_exclude = false;
    int _reuse_weight = 0;

private:
    std::string _destination;
    cmHxMP *_my_mp;
    cmHxNodeBoard *_my_board = nullptr;
};

class cmHxNodeBoard : public cmHxPart {
public:
    cmHxNodeBoard(const std::string &where, hx_quadrant_t quadrant, cmHxMP *mp)
        : cmHxPart(where), _quadrant(quadrant), _my_mp(mp) {}
    hx_quadrant_t hxNodeBoardQuadrant() const { return _quadrant; }
    cmHxMP *myMP() const { return _my_mp; }
    // Its state; once the midplane holds the board, the midplane keeps the
    // count of the usable links of its available boards.
    using cmHxPart::state;
    void state(hxv_hardware_state s);
    void heldByMP() { _held = true; }
    // The board's I/O links and how many of them are usable (kept as each
    // link is added or its state set).
    const std::vector<cmHxIOLink *> &iolinks() const { return _iolinks; }
    void addIOLink(cmHxIOLink *link);
    int iolinkCount() const { return _usable_iolinks; }
    void usableIOLinks(int by);

    // Accounting (the machine's passes call these): requirement reset, a
    // block's claim of one (by is +1 or -1), and the move by requirements.
    // A block smaller than a node board claims the board's links it names,
    // not the whole board.
    void initializeRequirementsOnResources();
    void changeRequirementsOnResources(const cmHxBlock *block, int by);
    void moveByRequirements(const cmHxBlock *block, HxAmountMove move);
    // Sets or clears the board's and its links' exclude marks.
    void reservationExclude(bool v);

    ResourceAmount<int> _exclusive{USED_CONNOTATION};      // blocks holding the whole board
    ResourceAmount<int> _steps_running{USED_CONNOTATION};  // blocks using the board
    ResourceAmount<int> _reserved{USED_CONNOTATION};
    ResourceAmount<int> _iolink_reserved{USED_CONNOTATION};
    bool _reservation_exclude = false;
    bool _reservation_iolink_exclude = false;
    bool _reservation_include = false;
    bool _reservation_iolink_include = false;
    int _reuse_weight = 0;
    cmHxQuadrant *_my_quadrant = nullptr;  // null for a board without a quadrant

private:
    hx_quadrant_t _quadrant;
    cmHxMP *_my_mp;
    std::vector<cmHxIOLink *> _iolinks;
    int _usable_iolinks = 0;
    bool _held = false;  // counted by _my_mp
};

// A quarter of a midplane: four node boards in board order. A member of its
// midplane.
class cmHxQuadrant {
public:
    void addNodeBoard(cmHxNodeBoard *board) { _nodeboards.push_back(board); }

    ResourceAmount<int> _steps_running{USED_CONNOTATION};  // small blocks on its boards
    ResourceAmount<int> _reserved{USED_CONNOTATION};
    bool _reservation_exclude = false;
    bool _reservation_include = false;
    std::vector<cmHxNodeBoard *> _nodeboards;
};

class cmHxCable;

// One per midplane and dimension. Its destination cables are the ways on
// from it: the cable that leaves it, once for each cable that arrives here
// (none for a switch that no cable reaches).
class cmHxSwitch : public cmHxPart {
public:
    cmHxSwitch(const std::string &where, const std::string &mp_id, HXVDimension dim,
               hxv_switch_inuse inuse)
        : cmHxPart(where), mp_id(mp_id), _dimension(dim), _inuse(inuse) {}
    HXVDimension hxSwitchDimension() const { return _dimension; }
    hxv_switch_inuse switchInUse() const { return _inuse; }
    void switchInUse(hxv_switch_inuse inuse) { _inuse = inuse; }
    cmHxMP *myMP() const { return _my_mp; }
    void myMP(cmHxMP *mp) { _my_mp = mp; }
    void addSourceCable(cmHxCable *c) { _source_cables.push_back(c); }
    void addDestinationCable(cmHxCable *c) { _destination_cables.push_back(c); }
    const std::vector<cmHxCable *> &getSourceCables() const { return _source_cables; }
    const std::vector<cmHxCable *> &getDestinationCables() const { return _destination_cables; }

    const std::string mp_id;  // the location of the midplane it belongs to

private:
    HXVDimension _dimension;
    hxv_switch_inuse _inuse;
    cmHxMP *_my_mp = nullptr;
    std::vector<cmHxCable *> _source_cables;
    std::vector<cmHxCable *> _destination_cables;
};

// A cable from one switch to the next of its dimension; named as the switch
// it leaves.
class cmHxCable : public cmHxPart {
public:
    cmHxCable(const std::string &where, const std::string &destination_id)
        : cmHxPart(where), destination_id(destination_id) {}
    cmHxSwitch *sourceSwitch() const { return _source_component; }
    cmHxSwitch *destinationSwitch() const { return _destination_component; }
    void connect(cmHxSwitch *from, cmHxSwitch *to) {
        _source_component = from;
        _destination_component = to;
    }
    // The source switch's dimension, else the destination's; HXV_DIM_NAV,
    // logged, without either.
    HXVDimension hxvDimension() const;
    // Line order: by the source midplane's coordinate along the cable's
    // dimension.
    bool operator<(const cmHxCable &other) const;

    // Checks of a new block's wiring at the current virtual space (no use
    // planned from the current to the last interfering space, available,
    // not excluded, included when the step is bound to a reservation); 0
    // when usable, else 1 with the reason in why (the caller records it).
    int check_solution(cmStep *step, int whatfor, string &why) const;

    const std::string destination_id;
    ResourceAmount<int> _exclusive{USED_CONNOTATION};  // blocks whose wiring uses it
    ResourceAmount<int> reserved{USED_CONNOTATION};
    bool _reservation_exclude = false;
    bool _reservation_include = false;
    int _line_index = 0;  // position in its line
    // Its line, whose last move of a cable the model keeps: the dimension
    // (-1: in none) and the line's index there.
    int _line_dimension = -1;
    int _line = 0;
    // On the model's list of the cables that may hold a requirement.
    bool _required_listed = false;
    int _reuse_weight = 0;

private:
    cmHxSwitch *_source_component = nullptr;
    cmHxSwitch *_destination_component = nullptr;
};
