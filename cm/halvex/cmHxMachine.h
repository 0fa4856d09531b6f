// The central manager's model of the Halvex machine: a grid of midplanes
// along A to D, their switches and the cables that join the switches of a
// dimension into lines, built from the control system's records. On top of
// the hardware it keeps the block shapes of each midplane count, the
// wirings of each side along each dimension, the smallest block the I/O
// allows, the accounting of blocks on the hardware per virtual space, the
// checks of a new block's hardware and the reservation marks.
//
// Locking: no operation takes a lock. Callers hold `lock`
// ("hx_machine.lock") for write around a load and around every use of the
// amounts, marks and tests; the placement then takes "hx_block_manager.lock".
// The query copy is routed as the library's machine object (HxMachine.h),
// its midplanes laid out from the model.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cm/halvex/cmHxHardware.h"
#include "cm/halvex/cmHxMP.h"
#include "cm/halvex/cmHxWiring.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/hxv/HXVData.h"
#include "lib/hxv/HxMachine.h"
#include "lib/hxv/HxManager.h"
#include "lib/hxv/Shape5D.h"
#include "lib/thread/Semaphore.h"

class Reservation;
class cmHxBlock;
class cmStep;

class cmHxMachine : public HxMachine {
public:
    // Sides of at most this many midplanes have wirings.
    static constexpr int MAX_WIRING_SIDE = 11;
    // Bounds of a machine the control system may describe.
    static constexpr uint32_t MAX_SIDE = 16;
    static constexpr uint32_t MAX_NODE_SIDE = 16;
    static constexpr uint64_t MAX_MIDPLANES = 1024;

    cmHxMachine();
    ~cmHxMachine() override;
    cmHxMachine(const cmHxMachine &) = delete;
    cmHxMachine &operator=(const cmHxMachine &) = delete;

    // --- Building from the control system's records ---------------------
    // Builds the model from the control system's summary and midplane
    // records; load_type 1 (scheduling) also wires switches and cables and
    // computes shapes, lines and wirings, load_type 2 (a query) only files
    // the hardware. The names of midplanes and node boards the control
    // system reports failing are appended for the caller's in-error sets.
    // ZV_HX_SUCCESS, or ZV_HX_ERROR after a log line: a failed build keeps
    // nothing, a model already built is refused and kept.
    int initResources(ZvHxvLibPlugin &hxv, int load_type, std::vector<std::string> &failing_mps,
                      std::vector<std::string> &failing_boards);
    // Refreshes the states and uses of the built model; ZV_HX_RESOURCE_CHANGED
    // when the hardware no longer matches the model (the caller wipes and
    // builds again), ZV_HX_ERROR on other failures.
    int updateResources(ZvHxvLibPlugin &hxv, int load_type, std::vector<std::string> &failing_mps,
                        std::vector<std::string> &failing_boards);
    // Drops every piece and table; the model is empty again.
    void wipeResources();
    bool initialized() const { return _initialized; }
    // Clears the block data of every midplane (its boards, links and
    // quadrants) and cable before the blocks are loaded again: amounts zero,
    // no block name, no reuse weight. ZV_HX_SUCCESS.
    int cleanBlockData();

    // --- Grid and look-ups ---------------------------------------------
    // Midplanes along A to D; one midplane's compute nodes along A to E.
    const Shape5D &machineShape() const { return _machine_shape; }
    const Shape5D &midplaneShape() const { return _midplane_shape; }
    int loc_to_index(int a, int b, int c, int d) const;
    void index_to_loc(int index, int loc[4]) const;
    cmHxMP *MP(int a, int b, int c, int d) const;
    cmHxMP *findMP(const std::string &where) const;
    cmHxSwitch *findSwitch(const std::string &where) const;
    cmHxCable *findCable(const std::string &where) const;
    cmHxNodeBoard *findNodeBoard(const std::string &where) const;
    // Midplanes in machine order (A fastest); null past the last.
    cmHxMP *getFirstMP(size_t &cursor) const;
    cmHxMP *getNextMP(size_t &cursor) const;
    // The cables of the line of dimension dim through the other three
    // coordinates x, y, z (in A-to-D order without dim), in line order.
    const std::vector<cmHxCable *> &cableLine(HXVDimension dim, int x, int y, int z) const;

    // --- Shapes and wirings --------------------------------------------
    // Appends each distinct rotation of the shape (its sides permuted with
    // their connectivities) that fits the machine; a rotation that does not
    // fit adds its reason.
    void addValidRotationsOf(const Shape5D &shape, std::vector<Shape5D> &shapes) const;
    // Preferred rotations first.
    void sortShapesByRotationPreference(std::vector<Shape5D> &shapes) const;
    // The rotation-preference score of a shape.
    int rotationScore(const Shape5D &shape) const;
    // Breadth-first search for the cables along dim that realise the mask;
    // 0 with the cables and the reached midplanes, 1 (logged) when none do.
    int findWiring(HXVDimension dim, hxv_connectivity_t conn, const std::vector<bool> &mp_mask,
                   std::vector<cmHxCable *> &solution, std::vector<cmHxMP *> &mploop) const;

    // --- Checks --------------------------------------------------------
    // 0 when every midplane, switch and cable the four wirings select can
    // take a new block for the step at the current virtual space; else 1
    // with the reason recorded (SchedulingReasons).
    int check_solution(const cmHxWiring &w_a, const cmHxWiring &w_b, const cmHxWiring &w_c,
                       const cmHxWiring &w_d, cmStep *step, int whatfor);
    // A placement's search over the combinations of the wirings of the
    // lists sol[d]: begin, then check_combination for each (the wiring
    // at[d] of each list) is check_solution, except that each piece's
    // check it makes (a midplane's own; the cables, or for a one-midplane
    // wiring the switch, one wiring reads for a midplane along one
    // dimension) is kept and answers again, unchecked and with its reason,
    // while nothing that check read has changed: the piece's amounts (a
    // line's cables count as one), states, drain and reservation marks, the
    // virtual spaces, the step's class, the configuration. A combination
    // walks its pieces in check_solution's order and checks only those not
    // so known. Steps with Halvex requirements or bound to a reservation,
    // reservation planning, detailed and lock tracing are always checked.
    void beginCombinations(const std::vector<cmHxWiring> *const sol[4], cmStep *step, int whatfor);
    int check_combination(const size_t at[4]);
    // The first combination from at on (at itself included), in the
    // search's order (A outermost), that check_combination passes: at is
    // set to it and true returned; false when none is left. Each
    // combination passed over is answered as check_combination answers it,
    // its reason included; those whose first midplane's own check is known
    // to refuse are passed over without a walk of their pieces. A search
    // that finds none from the first combination on is kept, per wiring
    // lists, with the midplanes and cable lines it read and its reasons in
    // the order it first added them: while none of those has moved (as the
    // pieces' checks) the same search answers false again at once, adding
    // the same reasons in the same order. When some have, only the steps
    // (A, B and C wirings) whose wirings select one of them are walked
    // again; each other step adds again the reasons it met then, in their
    // order. A search's reasons are added together as it ends.
    bool findCombination(size_t at[4]);
    // Steps at to the next combination of the search; false past the last.
    bool nextCombination(size_t at[4]) const;
    // One placement's searches, from begin to end, share the reasons they
    // added: a known refusal's reason that one of them added is not added
    // again (the caller clears no scheduling reasons in between). Outside a
    // placement each search adds its own.
    void beginPlacement();
    void endPlacement() { _in_placement = false; }
    // How often check_solution ran since the model was made (a combination
    // check_combination answers from known pieces alone does not count).
    long checkSolutionCalls() const { return _check_solution_calls; }
    // Whoever changes a piece's amounts, state or marks outside the model's
    // own calls says so: no piece's check known before is repeated.
    void hardwareChanged() { _all_changed = ++_change_clock; }
    // The small-block search's first tests of each midplane (state, drain,
    // I/O links for the size, class, reservation marks, Halvex
    // requirements, exclusive use) and the reason of the first that
    // refuses, and for a midplane that passed them and whose boards and
    // quadrants offered no block, those pieces' reasons in order: kept
    // between searches while nothing they read has changed, as the
    // combinations' kept checks: the midplane's amounts (a charge or a
    // give-back of a block on it or its boards), any state or mark
    // (hardwareChanged), the virtual spaces, the purpose, the step's class,
    // the configuration.
    struct SmallTest {
        bool checked = false;
        unsigned long when = 0;
        SchedulingReasons::HashedText reason;  // empty: the midplane passed
        bool none_offered = false;             // board_reasons is its search
        std::vector<SchedulingReasons::HashedText> board_reasons;
    };
    // Begins a search for blocks of size compute nodes (32, 64, 128 or
    // 256); keeps: whether its tests may be kept and answered (the step has
    // no Halvex requirements, is not bound to a reservation, and lock
    // tracing is off).
    void beginSmallTests(cmStep *step, int whatfor, int size, bool keeps);
    // The record of the midplane at index (machine order) for the search
    // begun last, holds set when it answers; null when none is kept.
    SmallTest *smallTest(size_t index, bool &holds);
    // Records the tests' outcome now, reason empty when the midplane passed.
    void keepSmallTest(SmallTest &record, const string &reason) const;
    // Records, on a record that holds, that the midplane's boards and
    // quadrants offered nothing, with their reasons in order.
    static void keepSmallBoards(SmallTest &record, const std::vector<string> &reasons);
    // Adds the reasons of the midplanes the search begun last refused, in
    // machine order, as SchedulingReasons::addReasons does. A search that
    // keeps its tests adds them as one joined run, kept and added again
    // whole while a later search's texts are the same in the same order
    // (searches of other sizes between charges of whole midplanes): the
    // run's texts are neither looked up nor reported one by one.
    void addSmallReasons(const std::vector<const SchedulingReasons::HashedText *> &texts);
    // 0 when the block and each of its pieces can be used by the step at
    // the current virtual space, with the requirements the caller's pass
    // set; else non-zero with the reasons recorded. Callers also hold
    // "hx_block_manager.lock": a booting or terminating block without a
    // step passes only when the block manager lists it as terminating and
    // available.
    int test_schedule_with_requirements(cmStep *step, cmHxBlock *block, bool force_check_resources,
                                        int whatfor, bool skip_hw_state_checking);

    // --- Accounting of blocks on the hardware --------------------------
    // A pass: initialise, register blocks, then move the amounts. With no
    // block the initialisation resets every requirement; with one, that
    // block's hardware and the block. Each returns ZV_HX_SUCCESS.
    int initializeRequirementsOnResources(cmHxBlock *block);
    int increaseRequirementsOnResourcesBy(cmHxBlock *block);
    int decreaseRequirementsOnResourcesBy(cmHxBlock *block);
    // Less (increase) or more (decrease) use in the virtual spaces from the
    // current to the last interfering one: of the block's hardware, or with
    // no block of everything required in the pass.
    int increaseVirtualResourcesByRequirements(cmHxBlock *block = nullptr);
    int decreaseVirtualResourcesByRequirements(cmHxBlock *block = nullptr);
    // Less or more real use (and in every space up to the last interfering
    // one); both end the pass. The decrease also records each registered
    // block's name on its hardware and makes the step the block's step.
    int increaseRealResourcesByRequirements(cmHxBlock *block);
    int decreaseRealResourcesByRequirements(cmStep *step, cmHxBlock *block);
    // A newly opened virtual space v starts as a copy of the one before it
    // (of the real use for V0) on every piece of hardware and on the blocks
    // the model counts. ZV_HX_SUCCESS.
    int initializeVirtualResourcesFromVirtualSpace(const int &v);
    // The blocks registered in the current pass, each referenced.
    const std::vector<cmHxBlock *> &requirementBlocks() const { return blockRequirementSpace; }

    // --- Reservation marks ---------------------------------------------
    // Marks the hardware the reservation's block names as excluded;
    // ZV_HX_ERROR when it has no block or names hardware the model lacks
    // (what was marked before stays marked).
    int addReservationToExcludeResources(const Reservation *res);
    // Clears every exclude mark.
    int initializeReservationExcludeResources();

    // Compute nodes of the smallest block the machine's I/O allows.
    int min_block_size = 0;
    // Entry n: the shapes to try for n midplanes (the placement stamps a
    // step's connectivity on them in place).
    std::vector<std::vector<Shape5D>> sizeToShapes;
    // [HXV_TORUS or HXV_MESH][dimension A to D][side - 1]: the wirings of
    // that many midplanes along the dimension; sides up to MAX_WIRING_SIDE.
    // Made at a build and read only until the next: the wiring search keeps
    // tables of them.
    std::vector<std::vector<cmHxWiring>> sizeToWirings[2][4];
    // "hx_machine.lock" (the query copy's: "hx_query_machine.lock")
    Semaphore lock;

protected:
    // The machine's sides and its midplanes in machine order, each with its
    // state and the block the control system names on it.
    void layout(HxMachineLayout &out) const override;

private:
    int build(ZvHxvLibPlugin &hxv, int load_type, std::vector<std::string> &failing_mps,
              std::vector<std::string> &failing_boards);
    void setShapes(const HXVSchedBriefSystemData &brief);
    bool addMidplane(const HXVSchedFullSystemData &record);
    int refreshMidplane(const HXVSchedFullSystemData &record, int load_type);
    static hxv_hardware_state midplaneState(const HXVSchedFullSystemData &record);
    static const char *inUseName(hxv_inuse u);
    int setupDataStructures();
    int wireMPsAndSwitches();
    void computeCableIndices();
    void computeSizeToShapes();
    void computeSizeToWirings();
    void releaseRequirementBlocks();
    void noteRequiredBlock(cmHxBlock *block);
    void forgetRequiredBlock(cmHxBlock *block);
    void changeRequirements(cmHxBlock *block, int by);
    void moveVirtual(cmHxBlock *block, HxAmountMove move);
    int checkDimension(HXVDimension dim, const cmHxWiring &wiring, cmHxMP *mp, cmStep *step,
                       int whatfor, string &why) const;
    // The checks of one midplane of a combination, in check_solution's
    // order: its own (0), then its cables or switch along D, C, B and A.
    static constexpr int PIECES = 5;
    // A piece's check: whether it was made, the change clock then, and its
    // reason (0: it passed; else 1 + its place in _refusal_reasons).
    struct Known {
        bool checked = false;
        unsigned long when = 0;
        uint32_t reason = 0;
    };
    // check_solution's checks, the reason of a refusal in why (empty when
    // the model itself is at fault, which is logged).
    int refusal(const cmHxWiring *const w[4], cmStep *step, int whatfor, string &why);
    bool mayRemember(cmStep *step, int whatfor) const;
    // The record of the piece's check for the midplane at loc (null: none)
    // in the combination at of the search begun last, and whether it still
    // holds.
    Known *known(const int loc[4], size_t index, int piece, const cmHxWiring *const w[4],
                 const size_t at[4], bool &holds);
    // One piece's check, kept in record; 0 when usable, else 1 with the
    // reason added (none when the model itself is at fault).
    int checkPiece(const int loc[4], cmHxMP *mp, int piece, const cmHxWiring *const w[4],
                   Known &record);
    // The reason of the midplane's own check when that check is known and
    // refused, else 0 (as Known::reason).
    uint32_t knownOwnRefusal(const int loc[4]);
    // A known refusal's reason, added once per search; the noted step
    // meets it. addMetReason adds it alone.
    void addKnownReason(uint32_t reason);
    void addMetReason(uint32_t reason);
    // addKnownReason and addMetReason of each reason in [first, last), in
    // order: one loop with the marks' serials read once, as a failing
    // search meets hundreds.
    void addKnownReasons(const uint32_t *first, const uint32_t *last);
    void addMetReasons(const uint32_t *first, const uint32_t *last);
    // Adds _refusal_reasons[id]: at once, or while findCombination runs
    // (_adding_later) at its end, with the others in the order given.
    void addRefusalReason(uint32_t id);
    void addPendingReasons();
    // findCombination's answer, from a kept search or a walk.
    bool walk(size_t at[4]);
    // findCombination's walk from at on, and of the one step (A, B and C
    // wirings) at is in.
    bool searchFrom(size_t at[4]);
    bool searchStep(size_t at[4]);
    // What a search that found nothing read, the answers of the midplanes'
    // own checks it read and the reasons it added (as Known::reason, in
    // the order first added), as of the change clock when; and for each of
    // its steps (in the walk's order) the reasons the step met, each once in
    // the order it first met them: step s's are attempts[attempt_from[s]]
    // up to attempt_from[s + 1]. A step passed over as its groups were
    // found refused whole before met none: those groups' reasons are the
    // ones the step that found them met. A walk that resumes a kept search
    // takes its answers: those of the midplanes that did not move since
    // stand, only the others are read again as it ends.
    static constexpr uint32_t NOT_READ = UINT32_MAX;  // a midplane not read
    struct KeptSearch {
        unsigned long when = 0;
        std::vector<uint32_t> mps;
        std::vector<uint32_t> answers;  // by midplane index; NOT_READ if not in mps
        std::vector<uint32_t> lines[4];
        std::vector<uint32_t> reasons;
        std::vector<uint32_t> attempt_from;
        std::vector<uint32_t> attempts;
        // reasons' texts joined, made at the first whole answer that adds
        // them all (null: not yet).
        std::shared_ptr<const SchedulingReasons::Joined> run;
    };
    // The kept search of the lists of the search begun last, or null when
    // none is kept or something machine-wide changed. whole: every piece
    // it read answers as then (a midplane moved since whose own check
    // answers as before; the check is kept, its reason not added). Else
    // _search_dirty marks each step whose wirings select a piece which may
    // answer otherwise (a midplane whose own check now differs, a cable
    // line moved): only those steps may read it. Null too when every step
    // is so marked: the walk is made anew.
    KeptSearch *keptSearch(bool &whole);
    // A kept search's answer when every piece it read answers as then: its
    // reasons, in their order. When none of them was added before in this
    // round they are added at the search's end as the kept search's joined
    // run; else each one as addMetReason adds it.
    void addKeptReasons(KeptSearch &kept);
    // The key of the wiring lists being searched in _kept_searches.
    std::array<uintptr_t, 4> searchKey() const;
    // Marks dirty the steps whose A, B and C wirings select the
    // coordinates at (-1: any).
    void markDirty(const int at[3]);
    // Whether the own check of the midplane at index answers answer now.
    bool ownAnswers(size_t index, uint32_t answer);
    // The walk of a search kept with some pieces changed: a step that is
    // not dirty meets the reasons it met then, in their order; a dirty one
    // is walked.
    bool resume(const KeptSearch &kept, size_t at[4]);
    // Noting what the walk from the first combination reads and adds; a
    // model fault or an unkept check makes it unkeepable. A resumed walk
    // takes the pieces the kept search read (from it: the walk then keeps
    // itself in its place or drops it).
    void startNoting(KeptSearch *kept);
    // The walk's step (its A, B and C wirings) of the given number, in the
    // walk's order.
    void walkAt(size_t step, size_t at[4]) const;
    void noteMP(size_t index) {
        if (_noting && _mp_noted[index] != _note_serial) noteNewMP(index);
    }
    void noteLine(int dim, size_t line) {
        if (_noting && _line_noted[dim][line] != _note_serial) noteNewLine(dim, line);
    }
    void noteNewMP(size_t index);
    void noteNewLine(int dim, size_t line);
    // A noted step begins.
    void noteStep();
    // The reason (as Known::reason) the noted step meets.
    void noteAttempt(uint32_t reason);
    void stopNoting(bool keep);
    // Calls seen(index) for each midplane that moved after when and may be
    // among mps (each at least once): for the moves logged after when, or,
    // when they are more than mps, for mps.
    template <class Seen>
    void forMovedSince(unsigned long when, const std::vector<uint32_t> &mps, Seen seen) const;
    // Stamps the midplanes and cable lines whose amounts a move of the
    // block (null: of every requirement) changes.
    void stampMoved(cmHxBlock *block);
    bool onTerminatingAndAvailableList(const cmHxBlock *block) const;

    // What a refusal read besides the pieces: the virtual spaces and their
    // slots, the purpose, the step's class and the configuration reading.
    struct RefusalContext {
        bool holds(cmStep *step, int for_what) const;
        void take(cmStep *step, int for_what);

        int current_space = -1;
        int last_interfering = -1;
        int whatfor = 0;
        std::vector<int> slots;
        std::string job_class;
        int config_count = -1;
    };

    bool _initialized = false;
    long _check_solution_calls = 0;
    // Raised at every change the checks read; a moved midplane keeps the
    // value of its last move (by index), a line of cables its own, a change
    // of the whole model sets _all_changed.
    unsigned long _change_clock = 0;
    unsigned long _all_changed = 0;
    std::vector<unsigned long> _mp_changed;
    std::vector<unsigned long> _line_changed[4];
    // The pieces' checks known in _refusal_context: by midplane index (own
    // checks and, per dimension, switches) and, for each list of wirings
    // (by its address), by line and wiring (cables). _reason_added: the
    // round (_reason_round) that last added each reason and the noting
    // (_note_serial) that last noted it, side by side as both are read
    // for each reason a search adds.
    RefusalContext _refusal_context;
    std::vector<Known> _known_own;
    std::vector<Known> _known_switch[4];
    std::map<uintptr_t, std::vector<Known>> _known_cables[4];
    struct ReasonMarks {
        uint64_t round = 0;
        uint64_t noted = 0;
        uint64_t met = 0;  // the noted step (_step_serial) that last met it
    };
    std::vector<ReasonMarks> _reason_added;
    // The search begun last: its lists, step and purpose, whether it keeps
    // pieces' checks, its sides and midplane index strides, its
    // cable records per list and each wiring's selected coordinates.
    const std::vector<cmHxWiring> *_search_sol[4] = {nullptr, nullptr, nullptr, nullptr};
    cmStep *_search_step = nullptr;
    int _search_whatfor = 0;
    bool _search_keeps = false;
    // Raised at each search outside a placement and at each placement:
    // _reason_added holds it for the reasons added since.
    uint64_t _reason_round = 0;
    bool _in_placement = false;
    int _search_sides[4] = {0, 0, 0, 0};
    size_t _search_strides[4] = {0, 0, 0, 0};
    std::vector<Known> *_search_cables[4] = {nullptr, nullptr, nullptr, nullptr};
    // A list's wirings as the search reads them: each wiring's selected
    // coordinates (MAX_SIDE + 1 entries a wiring: the count, then the
    // coordinates), and the wirings grouped by the first midplane they
    // select along their dimension: the groups' coordinates in order of
    // first appearance (-1: none), and each wiring's group.
    struct WiringTable {
        bool made = false;
        std::vector<int> selected;
        std::vector<uint32_t> mask;  // by wiring, a bit per coordinate selected
        std::vector<int> first;
        std::vector<uint32_t> group;
    };
    // The tables of the lists in sizeToWirings (by the lists' places
    // there), each made at its first search after the lists were made; a
    // list from elsewhere has its table made at each search in _own_table.
    std::vector<WiringTable> _wiring_tables[2][4];
    WiringTable _own_table[4];
    const WiringTable *wiringTable(int dim, const std::vector<cmHxWiring> *list);
    const WiringTable *_search_table[4] = {nullptr, nullptr, nullptr, nullptr};
    // By group of A, B and C, whether every first midplane of the D groups
    // is known to refuse in this search (its reasons added); by step, whether
    // the kept search resumed may read a piece changed since.
    std::vector<bool> _search_all_refused;
    std::vector<bool> _search_dirty;
    size_t _search_dirty_steps = 0;  // how many are marked
    // A step's scratch: each D group's known refusal and whether added.
    std::vector<uint32_t> _step_refused;
    std::vector<bool> _step_added;
    std::vector<SchedulingReasons::HashedText> _refusal_reasons;
    // The reasons a running findCombination has yet to add (by their
    // place in _refusal_reasons), and their texts as they are added.
    bool _adding_later = false;
    std::vector<uint32_t> _pending_reasons;
    std::shared_ptr<const SchedulingReasons::Joined> _pending_run;
    std::vector<const SchedulingReasons::HashedText *> _pending_texts;
    // The searches that found nothing, by their lists' addresses (A to D),
    // valid in _refusal_context; and the one being noted: _noting while
    // the walk runs, _noted_ok until a fault, the serial marking what it
    // has noted in the _*_noted tables, _step_serial the step being noted.
    std::map<std::array<uintptr_t, 4>, KeptSearch> _kept_searches;
    KeptSearch _noted;
    uint64_t _step_serial = 0;
    bool _noting = false;
    bool _noted_ok = false;
    uint64_t _note_serial = 0;
    std::vector<uint64_t> _mp_noted;
    // The noted search resumed one kept (answers and midplanes taken from
    // it), as of its when, holding its first _resumed_mps midplanes.
    bool _resumed = false;
    unsigned long _resumed_when = 0;
    size_t _resumed_mps = 0;
    // The latest midplane moves (change clock, index) in order. Past a few
    // moves of each midplane its older half is dropped: the half kept holds
    // more moves than the machine has midplanes, so a search from before
    // the moves dropped is read whole (forMovedSince).
    std::vector<std::pair<unsigned long, uint32_t>> _mp_moves;
    std::vector<uint64_t> _line_noted[4];
    // The small-block search's records: by midplane index, each of the four
    // sizes; those of the search begun last start at _small_first.
    RefusalContext _small_context;
    std::vector<SmallTest> _small_tests;
    size_t _small_first = 0;
    bool _small_keeps = false;
    // The run addSmallReasons added last (null: none).
    std::shared_ptr<const SchedulingReasons::Joined> _small_run;
    // Each of _refusal_reasons by its text (viewing the kept bytes).
    std::unordered_map<std::string_view, uint32_t> _refusal_reason_index;
    void forgetRefusals();
    Shape5D _machine_shape;
    Shape5D _midplane_shape;
    std::vector<std::unique_ptr<cmHxMP>> _mp_store;  // owned, in machine order
    std::vector<std::unique_ptr<cmHxSwitch>> _switch_store;
    std::vector<std::unique_ptr<cmHxCable>> _cable_store;
    std::vector<std::unique_ptr<cmHxNodeBoard>> _board_store;
    std::vector<std::unique_ptr<cmHxIOLink>> _iolink_store;

    std::vector<cmHxMP *> MPs;  // by loc_to_index
    std::unordered_map<std::string, cmHxMP *> mpHash;
    std::unordered_map<std::string, cmHxSwitch *> switchHash;
    std::unordered_map<std::string, cmHxCable *> cableHash;
    std::unordered_map<std::string, cmHxNodeBoard *> boardHash;
    // Per dimension, the lines by the other three coordinates' index.
    std::vector<std::vector<cmHxCable *>> cableIndexToCable[4];
    std::vector<cmHxBlock *> blockRequirementSpace;
    // Blocks whose requirement a pass changed and no reset has cleared
    // since, each referenced, so that a reset of all clears them.
    std::vector<cmHxBlock *> _required_blocks;
    // The midplanes and cables of those blocks, each once (its
    // _required_listed mark): only they can hold a requirement, so a reset
    // or a move of everything walks them alone instead of the whole
    // machine. Lists, not hashed sets: a reset after a give-back of many
    // blocks would clear the buckets those made at every later reset.
    std::vector<cmHxMP *> _required_mps;
    std::vector<cmHxCable *> _required_cables;
};
