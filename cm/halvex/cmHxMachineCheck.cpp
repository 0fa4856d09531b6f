// Whether hardware can take a step's block at the current virtual space:
// the check of a new block's wirings, the test of an existing block, and the
// reservation marks both read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxCheck.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/Reservation.h"
#include "lib/util/VirtualSpaces.h"

// No step: nothing of a step restricts the hardware.
static bool requirementsMet(cmStep *step, cmHxMP *mp) {
    return step == nullptr || step->hxRequirementsSatisfied(mp);
}

// Without a step there is no job class to restrict, so the midplane passes. With one, the step
// answers by the midplane's location, not by the object.
static bool classMayUse(cmStep *step, const cmHxMP *mp) {
    return step == nullptr || step->canUseMP(mp->location());
}

// The midplane's part of check_solution; 0 when usable, else 1 with the
// reason in why.
static int checkMidplane(const int loc[4], cmHxMP *mp, cmStep *step, int whatfor, string &why) {
    const char *where = mp->name();
    if (mp->_on_drain_list) {
        dprintfx(DBG_DETAIL,
                 "HX: check_solution MP(%d, %d, %d, %d)=\"%s\" is drained so can not use it.\n",
                 loc[0], loc[1], loc[2], loc[3], where);
        why = hxFormatReason("MP \"%s\" is on drain list.\n", where);
        return 1;
    }
    if (!classMayUse(step, mp)) {
        dprintfx(DBG_DETAIL, "HX: check_solution() - MP \"%s\" cannot be used by job class.\n",
                 where);
        why = hxFormatReason("MP \"%s\" cannot be used by job class.\n", where);
        return 1;
    }
    if (mp->state() != HXV_HW_AVAILABLE) {
        dprintfx(DBG_DETAIL,
                 "HX: check_solution MP(%d, %d, %d, %d)=\"%s\" is not AVAILABLE (state=\"%s\")\n",
                 loc[0], loc[1], loc[2], loc[3], where, enum_to_string(mp->state()));
        why = hxFormatReason("MP \"%s\" is not AVAILABLE (state=\"%s\").\n", where,
                             enum_to_string(mp->state()));
        return 1;
    }
    // Either mark refuses here: one reserved node board is enough to keep the whole midplane out
    // of a new block. testMidplane is milder, letting a small block past the node board mark.
    if (mp->_reservation_exclude || mp->_reservation_nodeboard_exclude) {
        dprintfx(
            DBG_DETAIL,
            "HX: check_solution MP(%d, %d, %d, %d)=\"%s\" is set aside for advance reservation\n",
            loc[0], loc[1], loc[2], loc[3], where);
        why = hxFormatReason("MP \"%s\" is set aside for advance reservation.\n", where);
        return 1;
    }
    // A step inside a reservation may take only midplanes marked as included in it. With whatfor 1
    // this test is left out, while the exclusion marks above still count.
    if (hxInsideReservation(step) && !mp->_reservation_include && whatfor != 1) {
        dprintfx(DBG_DETAIL,
                 "HX: check_solution MP(%d, %d, %d, %d)=\"%s\" is not included in advance "
                 "reservation\n",
                 loc[0], loc[1], loc[2], loc[3], where);
        why = hxFormatReason("MP \"%s\" is not included in advance reservation.\n", where);
        return 1;
    }
    if (!requirementsMet(step, mp)) {
        dprintfx(DBG_DETAIL,
                 "HX: check_solution MP(%d, %d, %d, %d)=\"%s\" fails hx_requirements check.\n",
                 loc[0], loc[1], loc[2], loc[3], where);
        why = hxFormatReason("MP \"%s\" fails hx_requirements check.\n", where);
        return 1;
    }
    const int cvs = virtual_spaces().getCurrentVirtualSpace();
    // The amounts are held by reference and read in this order, exclusive use before running
    // steps. Each line is a format taking the four coordinates, the name and the use, so a changed
    // line must keep those six arguments.
    struct {
        const ResourceAmount<int> &amount;
        const char *line;
    } uses[] = {
        {mp->_exclusive,
         "HX: check_solution MP(%d, %d, %d, %d)=\"%s\" has exclusiveVirt=%d so can not use it\n"},
        {mp->_steps_running,
         "HX: check_solution MP(%d, %d, %d, %d)=\"%s\" has stepsRunningVirt=%d so can not use "
         "it\n"}};
    for (const auto &use : uses) {
        HxUseCheck check(use.amount);
        if (check.virtualUse() <= 0) continue;
        dprintfx(DBG_DETAIL, use.line, loc[0], loc[1], loc[2], loc[3], where, check.virtualUse());
        // The check above has found use. If the amount is above 0 at the current virtual space the
        // midplane is busy now; if it is 0 there, the use found lies elsewhere and the text blames
        // the top-dog. So a check of 2 with a current amount of 0 reads as set aside, not busy.
        why =
            hxFormatReason(use.amount.getVirtual(cvs) > 0 ? "MP \"%s\" is busy.\n"
                                                          : "MP \"%s\" is set aside for top-dog.\n",
                           where);
        return 1;
    }
    return 0;
}

// The switches and cables of one dimension for the midplane at loc: its own
// switch when the block is one midplane long there, else the wiring's
// cables on the midplane's line.
int cmHxMachine::checkDimension(HXVDimension dim, const cmHxWiring &wiring, cmHxMP *mp,
                                cmStep *step, int whatfor, string &why) const {
    // An empty cable order marks a wiring one midplane long, which needs no cable, only the
    // midplane's switch to close on itself.
    if (wiring.cableOrder().empty()) {
        cmHxSwitch *sw = mp->getSwitch(dim);
        if (sw == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR: Could not get switch object for midplane %s in dimension %d\n",
                     mp->name(), dim);
            return 1;
        }
        // The switch's state alone decides. switchInUse is printed for the trace and does not
        // refuse the midplane.
        if (sw->state() == HXV_HW_AVAILABLE) {
            dprintfx(DBG_DETAIL, "HX: check_solution Switch %s can be used for wrap. (%s)\n",
                     sw->name(), enum_to_string(sw->switchInUse()));
            return 0;
        }
        dprintfToBuf(why, "Switch \"%s\" is not AVAILABLE (state=\"%s\"\n", sw->name(),
                     enum_to_string(sw->state()));
        dprintfx(DBG_DETAIL, "HX: check_solution %s\n", why.c_str());
        return 1;
    }
    // A line is named by the three coordinates other than dim, in rising dimension order. For dim
    // 1 at (2, 0, 1, 3) others becomes {2, 1, 3}. known numbers the lines with the same order, so
    // the two must change together.
    int others[3], k = 0;
    for (int d = 0; d < 4; ++d)
        if (d != dim) others[k++] = mp->coord(d);
    const std::vector<cmHxCable *> &line = cableLine(dim, others[0], others[1], others[2]);
    // The order holds positions on the line. Each is tested against the line's length before it is
    // used as an index, and the first cable that refuses ends the walk with its own text in why.
    for (int p : wiring.cableOrder()) {
        if (p < 0 || static_cast<size_t>(p) >= line.size()) {
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR: the line of midplane %s in dimension %d has no cable %d\n",
                     mp->name(), dim, p);
            return 1;
        }
        if (line[static_cast<size_t>(p)]->check_solution(step, whatfor, why) != 0) return 1;
    }
    return 0;
}

namespace {

// The coordinates of the midplanes a combination selects, each dimension's
// in line order: check_solution's order, A outermost. Read from the
// wirings' masks, or from a search's table of them (MAX + 1 entries a
// wiring: the count, then the coordinates).
struct Selected {
    // The most coordinates kept for one dimension. Both the arrays below and the table's entry
    // size rest on it, so masks are read up to this many set bits and no further.
    static constexpr int MAX = static_cast<int>(cmHxMachine::MAX_SIDE);

    explicit Selected(const cmHxWiring *const w[4]) {
        for (int d = 0; d < 4; ++d) {
            const std::vector<bool> &mask = w[d]->mpMask();
            count[d] = 0;
            for (size_t k = 0; k < mask.size() && count[d] < MAX; ++k)
                if (mask[k]) own[d][count[d]++] = static_cast<int>(k);
            from[d] = own[d];
        }
    }
    // entry[d]: the table's entry of the wiring along d.
    explicit Selected(const int *const entry[4]) {
        // Nothing is copied: from points into the table. The table must stay unchanged for as long
        // as this object is in use.
        for (int d = 0; d < 4; ++d) {
            count[d] = entry[d][0];
            from[d] = entry[d] + 1;
        }
    }
    // Lays the wirings out one after another, MAX + 1 ints each, zero filled. A mask with
    // positions 1 and 2 set becomes 2, 1, 2 and then zeros. Wiring i starts at i * (MAX + 1), the
    // step that wiringTable and check_combination use to find it.
    static void fill(const std::vector<cmHxWiring> &list, std::vector<int> &table) {
        table.assign(list.size() * (MAX + 1), 0);
        for (size_t i = 0; i < list.size(); ++i) {
            int *entry = table.data() + i * (MAX + 1);
            const std::vector<bool> &mask = list[i].mpMask();
            for (size_t k = 0; k < mask.size() && entry[0] < MAX; ++k)
                if (mask[k]) entry[1 + entry[0]++] = static_cast<int>(k);
        }
    }
    const int *begin(int d) const { return from[d]; }
    const int *end(int d) const { return from[d] + count[d]; }

    int own[4][MAX];
    // Points into own or into a table, depending on the constructor. A copy of an object built
    // from masks would still point at the first one's own array, so pass it by reference.
    const int *from[4];
    int count[4];
};

}  // namespace

// check_solution's order of a midplane's dimensions.
static constexpr int DIMENSION_ORDER[4] = {HXV_DIM_D, HXV_DIM_C, HXV_DIM_B, HXV_DIM_A};

// Walks the selected midplanes and stops at the first refusal, leaving its text in why for the
// caller to add. If a wiring selects no midplane the loops have nothing to visit and the answer is
// 0.
int cmHxMachine::refusal(const cmHxWiring *const w[4], cmStep *step, int whatfor, string &why) {
    ++_check_solution_calls;
    // Such a step passes with no hardware looked at, but only for whatfor 1. The call has already
    // been counted.
    if (step != nullptr && step->ignoreHxResourceChecking() && whatfor == 1) return 0;
    const Selected s(w);
    // The texts are made only when they are printed: a search checks
    // thousands of combinations.
    if (dprintf_flag_is_set(DBG_DETAIL)) {
        dprintfx(DBG_DETAIL, "HX: check_solution wiringA = %s\n", w[0]->toString(false).c_str());
        dprintfx(DBG_DETAIL, "HX: check_solution wiringB = %s\n", w[1]->toString(false).c_str());
        dprintfx(DBG_DETAIL, "HX: check_solution wiringC = %s\n", w[2]->toString(false).c_str());
        dprintfx(DBG_DETAIL, "HX: check_solution wiringD = %s\n", w[3]->toString(false).c_str());
    }
    for (const int *a = s.begin(0); a != s.end(0); ++a)
        for (const int *b = s.begin(1); b != s.end(1); ++b)
            for (const int *c = s.begin(2); c != s.end(2); ++c)
                for (const int *d = s.begin(3); d != s.end(3); ++d) {
                    const int loc[4] = {*a, *b, *c, *d};
                    cmHxMP *mp = MP(loc[0], loc[1], loc[2], loc[3]);
                    if (mp == nullptr) {
                        dprintfx(DBG_ALWAYS, "HX: ERROR: no midplane at %dx%dx%dx%d\n", loc[0],
                                 loc[1], loc[2], loc[3]);
                        return 1;
                    }
                    if (checkMidplane(loc, mp, step, whatfor, why) != 0) return 1;
                    for (int dim : DIMENSION_ORDER)
                        if (checkDimension(static_cast<HXVDimension>(dim), *w[dim], mp, step,
                                           whatfor, why) != 0)
                            return 1;
                    dprintfx(DBG_DETAIL,
                             "HX: check_solution MP(%d, %d, %d, %d)=\"%s\" can be used\n", loc[0],
                             loc[1], loc[2], loc[3], mp->name());
                }
    return 0;
}

// Adds at most one reason, that of the first refusal. A refusal caused by a missing object carries
// no text, so 1 may be returned with no reason added.
int cmHxMachine::check_solution(const cmHxWiring &w_a, const cmHxWiring &w_b, const cmHxWiring &w_c,
                                const cmHxWiring &w_d, cmStep *step, int whatfor) {
    const cmHxWiring *const w[4] = {&w_a, &w_b, &w_c, &w_d};
    string why;
    const int rc = refusal(w, step, whatfor, why);
    if (why.length() > 0) SchedulingReasons::addReason(why);
    return rc;
}

// A step's Halvex requirements log as they are evaluated, a reservation's
// marks and the hardware a reservation may ignore are the step's own, and
// detailed and lock tracing show every check (the class test reads the
// configuration under its lock): those are always checked.
bool cmHxMachine::mayRemember(cmStep *step, int whatfor) const {
    if (whatfor == 1 || dprintf_flag_is_set(DBG_DETAIL) || dprintf_flag_is_set(DBG_LOCKING) ||
        dprintf_flag_is_set(DBG_LOCKLOG))
        return false;
    return step == nullptr ||
           (step->stepVars().hxRequirements().length() == 0 && !hxInsideReservation(step));
}

// A class's midplanes are read from the configuration in force.
static int configCount() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // With no cluster the count is -1, so contexts taken before and after a cluster exists compare
    // as different.
    return cluster != nullptr ? cluster->getConfigCount() : -1;
}

// The slots the checks read: the present's and those of the spaces from
// the current to the last interfering one.
bool cmHxMachine::RefusalContext::holds(cmStep *step, int for_what) const {
    const VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace(), last = vs.getLastInterferingVirtualSpace();
    if (current != current_space || last != last_interfering || for_what != whatfor) return false;
    // slots[0] is the present and the rest run from the current space to the last interfering one.
    // With current 2 and last 4 there are 4 slots; with last below current just the one. The size
    // is tested first so that the indexing below stays in range.
    if (slots.size() != static_cast<size_t>(std::max(last - current + 1, 0)) + 1) return false;
    if (slots[0] != vs.vsMap(0)) return false;
    for (int p = current; p <= last; ++p)
        if (slots[static_cast<size_t>(p - current) + 1] != vs.vsMap(p)) return false;
    // No step is compared as an empty class name, matching what take stores.
    const char *name = step != nullptr ? step->stepVars().jobClass().c_str() : "";
    return job_class == name && configCount() == config_count;
}

// Stores the slots in the layout holds expects: the present first, then one for each space from
// the current to the last interfering.
void cmHxMachine::RefusalContext::take(cmStep *step, int for_what) {
    const VirtualSpaces &vs = virtual_spaces();
    current_space = vs.getCurrentVirtualSpace();
    last_interfering = vs.getLastInterferingVirtualSpace();
    whatfor = for_what;
    slots.assign(1, vs.vsMap(0));
    for (int p = current_space; p <= last_interfering; ++p) slots.push_back(vs.vsMap(p));
    job_class = step != nullptr ? step->stepVars().jobClass().c_str() : "";
    config_count = configCount();
}

// Records, marks and kept searches all name reasons by number, so they must go together: a record
// left behind would point at another reason once numbers are given out again.
void cmHxMachine::forgetRefusals() {
    _known_own.clear();
    for (int d = 0; d < 4; ++d) {
        _known_switch[d].clear();
        _known_cables[d].clear();
        // These pointed into the maps just cleared. beginCombinations sets them again before a
        // search reads them.
        _search_cables[d] = nullptr;
    }
    _reason_added.clear();
    // Its keys are views of the texts' bytes, so the index is emptied before the texts are.
    _refusal_reason_index.clear();
    _refusal_reasons.clear();
    _kept_searches.clear();
}

// Readies one search over the product of the four lists. The lists are held by pointer, so they
// must outlive the search and keep their contents until it ends. Call it before findCombination or
// check_combination, which read the state set here.
void cmHxMachine::beginCombinations(const std::vector<cmHxWiring> *const sol[4], cmStep *step,
                                    int whatfor) {
    for (int d = 0; d < 4; ++d) _search_sol[d] = sol[d];
    _search_step = step;
    _search_whatfor = whatfor;
    _search_keeps = mayRemember(step, whatfor);
    // Nothing may be remembered, so no tables are made. check_combination then goes through
    // check_solution and findCombination skips the noted walk.
    if (!_search_keeps) return;
    if (!_refusal_context.holds(step, whatfor)) {
        forgetRefusals();
        _refusal_context.take(step, whatfor);
    }
    // A reason is added once a round. Alone, each search is its own round; within a placement the
    // round begun by beginPlacement spans its searches, so a reason met in one is not added again
    // in the next.
    if (!_in_placement) ++_reason_round;
    // Growing keeps the records already there, so answers from earlier searches with the same
    // context serve this one too.
    _known_own.resize(MPs.size());
    size_t stride = 1;
    for (int d = 0; d < 4; ++d) {
        _search_sides[d] = _machine_shape.getMidplaneSize(d);
        // A midplane's index is the sum of coordinate times stride, with A moving fastest. Sides
        // 2, 3, 4, 2 give strides 1, 2, 6, 24, and (1, 2, 3, 1) gives 1 + 4 + 18 + 24 = 47, the
        // last of 48.
        _search_strides[d] = stride;
        stride *= static_cast<size_t>(std::max(_search_sides[d], 0));
        _search_table[d] = wiringTable(d, sol[d]);
        _known_switch[d].resize(MPs.size());
        // Cable records belong to a wiring list, known by its address, with one record for each
        // pair of line and wiring. The same list passed again finds its former records.
        std::vector<Known> &cables = _known_cables[d][reinterpret_cast<uintptr_t>(sol[d])];
        cables.resize(_line_changed[d].size() * sol[d]->size());
        _search_cables[d] = &cables;
    }
    // One flag for each triple of first midplane groups along A, B and C. They are cleared at each
    // search, since a flag says that the reasons were already added in this one.
    _search_all_refused.assign(_search_table[0]->first.size() * _search_table[1]->first.size() *
                                   _search_table[2]->first.size(),
                               false);
}

// Gives the list's coordinates and first midplane groups. A list that is an element of
// sizeToWirings gets a lasting table, filled once; another list uses the dimension's own table,
// filled again at each call.
const cmHxMachine::WiringTable *cmHxMachine::wiringTable(int dim,
                                                         const std::vector<cmHxWiring> *list) {
    WiringTable *table = &_own_table[dim];
    // list may point outside the array it is compared with. The built-in < promises no order for
    // unrelated pointers, std::less does.
    const std::less<const std::vector<cmHxWiring> *> before;
    for (int conn : {HXV_TORUS, HXV_MESH}) {
        const std::vector<std::vector<cmHxWiring>> &lists = sizeToWirings[conn][dim];
        if (lists.empty() || before(list, lists.data()) ||
            !before(list, lists.data() + lists.size()))
            continue;
        std::vector<WiringTable> &tables = _wiring_tables[conn][dim];
        tables.resize(lists.size());
        table = &tables[static_cast<size_t>(list - lists.data())];
        // A made table is returned as it is, so the contents of a list in sizeToWirings must not
        // change while its table stands.
        if (table->made) return table;
        table->made = true;
        break;
    }
    Selected::fill(*list, table->selected);
    std::vector<int> &firsts = table->first;
    firsts.clear();
    table->group.assign(list->size(), 0);
    table->mask.assign(list->size(), 0);
    for (size_t i = 0; i < list->size(); ++i) {
        const int *entry = table->selected.data() + i * (Selected::MAX + 1);
        // One bit for each selected coordinate: positions 1 and 2 give 6.
        for (int k = 1; k <= entry[0]; ++k) table->mask[i] |= 1u << entry[k];
        // -1 stands for a wiring that selects nothing. It is outside the machine, so
        // knownOwnRefusal answers 0 for it and no refusal is ever taken from memory for that
        // group.
        const int first = entry[0] > 0 ? entry[1] : -1;
        auto group = std::find(firsts.begin(), firsts.end(), first);
        // Wirings with the same first coordinate share a group, numbered by first appearance:
        // firsts of 0, 0, 2, 0 give groups 0, 0, 1, 0. For a new coordinate the distance equals
        // the present size, the place it is about to take. The push comes last because it may
        // invalidate group.
        table->group[i] = static_cast<uint32_t>(group - firsts.begin());
        if (group == firsts.end()) firsts.push_back(first);
    }
    return table;
}

// Finds the record of one piece and tells in holds whether its answer may still be used. A record
// returned with holds false is the place to write the new answer; null means that the piece has
// nowhere to be remembered. What is read is noted on the way, so that a kept search knows where it
// looked.
cmHxMachine::Known *cmHxMachine::known(const int loc[4], size_t index, int piece,
                                       const cmHxWiring *const w[4], const size_t at[4],
                                       bool &holds) {
    Known *k = nullptr;
    unsigned long moved = 0;
    if (piece == 0) {
        if (index >= _mp_changed.size()) return nullptr;
        k = &_known_own[index];
        moved = _mp_changed[index];
        noteMP(index);
    } else {
        const int dim = DIMENSION_ORDER[piece - 1];
        // A one-midplane wiring reads the midplane's own switch; another,
        // cables of the midplane's line.
        if (w[dim]->cableOrder().empty()) {
            // No stamp is read for a switch: moved stays 0, so this record stands until
            // _all_changed passes it.
            k = &_known_switch[dim][index];
        } else {
            // Numbers the line by its three other coordinates, the lowest dimension fastest. With
            // sides 2, 3, 4, 2 and dim 1, (1, 2, 3, 1) gives 1 + 3 * 2 + 1 * 8 = 15, the last of
            // 16 lines.
            size_t line = 0, scale = 1;
            for (int d = 0; d < 4; ++d) {
                if (d == dim) continue;
                line += static_cast<size_t>(loc[d]) * scale;
                scale *= static_cast<size_t>(_search_sides[d]);
            }
            const size_t record = line * _search_sol[dim]->size() + at[dim];
            if (record >= _search_cables[dim]->size()) return nullptr;
            k = &(*_search_cables[dim])[record];
            moved = _line_changed[dim][line];
            noteLine(dim, line);
        }
    }
    // A record answers if nothing it rests on was stamped after it. Checked at clock 7, it
    // survives a stamp of 7 and falls to one of 8, so a change must raise the clock before it
    // stamps.
    holds = k->checked && k->when >= _all_changed && moved <= k->when;
    return k;
}

// Runs the real check of one piece, writes its answer to record and adds the reason of a refusal.
// In a record, reason 0 means usable and any other value is the reason's number plus one.
int cmHxMachine::checkPiece(const int loc[4], cmHxMP *mp, int piece, const cmHxWiring *const w[4],
                            Known &record) {
    string why;
    const int rc = piece == 0
                       ? checkMidplane(loc, mp, _search_step, _search_whatfor, why)
                       : checkDimension(static_cast<HXVDimension>(DIMENSION_ORDER[piece - 1]),
                                        *w[DIMENSION_ORDER[piece - 1]], mp, _search_step,
                                        _search_whatfor, why);
    if (rc == 0) {
        record = {true, _change_clock, 0};
        return 0;
    }
    // A fault of the model is logged at each check.
    record.checked = false;
    if (why.length() == 0) {
        // With no reason to replay, a later search could not repeat this refusal from its notes,
        // so the noting is marked as not fit to keep.
        _noted_ok = false;
        return rc;
    }
    // Kept with its hash: a known refusal adds it again without hashing,
    // and the reasons share its bytes.
    const auto place = _refusal_reason_index.find(std::string_view(why.c_str(), why.length()));
    uint32_t id = 0;
    if (place == _refusal_reason_index.end()) {
        id = static_cast<uint32_t>(_refusal_reasons.size());
        _refusal_reasons.push_back({SharedText(why), SchedulingReasons::hashOf(why)});
        // Marks and texts share one numbering, so both grow in the same step.
        _reason_added.emplace_back();
        // The key must view the kept text and not why, whose bytes go when this method returns.
        const SharedText &kept = _refusal_reasons.back().text;
        _refusal_reason_index.emplace(std::string_view(kept.c_str(), kept.length()), id);
    } else {
        id = place->second;
    }
    // Added without looking at the round, because the check has just been made. The round is
    // marked right after, so that known refusals met later in it stay silent.
    addRefusalReason(id);
    ReasonMarks &marks = _reason_added[id];
    marks.round = _reason_round;
    if (_noting) {
        noteAttempt(id + 1);
        // attempts follows the walk step by step, while reasons holds each reason once for a
        // noting. The serial in the mark tells whether this noting already has it.
        if (marks.noted != _note_serial) {
            marks.noted = _note_serial;
            _noted.reasons.push_back(id + 1);
        }
    }
    record = {true, _change_clock, id + 1};
    return rc;
}

// Gives check_solution's answer for the combination at the four list positions, checking afresh
// only the pieces whose records no longer hold.
int cmHxMachine::check_combination(const size_t at[4]) {
    const std::vector<cmHxWiring> *const *sol = _search_sol;
    const cmHxWiring *const w[4] = {&(*sol[0])[at[0]], &(*sol[1])[at[1]], &(*sol[2])[at[2]],
                                    &(*sol[3])[at[3]]};
    if (!_search_keeps)
        return check_solution(*w[0], *w[1], *w[2], *w[3], _search_step, _search_whatfor);
    // check_solution's walk, each piece answered by its check while that
    // holds.
    const int *entry[4];
    for (int d = 0; d < 4; ++d)
        entry[d] = _search_table[d]->selected.data() + at[d] * (Selected::MAX + 1);
    const Selected s(entry);
    // The call counter rises at most once for a combination, and not at all when each piece met is
    // answered from memory.
    bool counted = false;
    for (const int *a = s.begin(0); a != s.end(0); ++a)
        for (const int *b = s.begin(1); b != s.end(1); ++b)
            for (const int *c = s.begin(2); c != s.end(2); ++c)
                for (const int *d = s.begin(3); d != s.end(3); ++d) {
                    const int loc[4] = {*a, *b, *c, *d};
                    size_t index = 0;
                    bool inside = true;
                    // The index is summed even for a coordinate out of range and may then be
                    // meaningless. It is used only when inside is true.
                    for (int k = 0; k < 4; ++k) {
                        inside = inside && loc[k] >= 0 && loc[k] < _search_sides[k];
                        index += static_cast<size_t>(loc[k]) * _search_strides[k];
                    }
                    cmHxMP *mp = inside && index < MPs.size() ? MPs[index] : nullptr;
                    if (mp == nullptr) {
                        _noted_ok = false;
                        if (!counted) ++_check_solution_calls;
                        dprintfx(DBG_ALWAYS, "HX: ERROR: no midplane at %dx%dx%dx%d\n", loc[0],
                                 loc[1], loc[2], loc[3]);
                        return 1;
                    }
                    for (int piece = 0; piece < PIECES; ++piece) {
                        bool holds = false;
                        Known *k = known(loc, index, piece, w, at, holds);
                        // Takes the answer of a piece that has no record. It is dropped after use,
                        // and _noted_ok is cleared because a kept search could not tell when that
                        // piece changes.
                        Known unkept;
                        if (!holds) {
                            if (k == nullptr) _noted_ok = false;
                            if (!counted) ++_check_solution_calls;
                            counted = true;
                            if (checkPiece(loc, mp, piece, w, k != nullptr ? *k : unkept) != 0)
                                return 1;
                            continue;
                        }
                        if (k->reason == 0) continue;
                        addKnownReason(k->reason);
                        return 1;
                    }
                }
    return 0;
}

// Sets which records smallTest hands out. It must come before smallTest and addSmallReasons, which
// follow _small_keeps as set here.
void cmHxMachine::beginSmallTests(cmStep *step, int whatfor, int size, bool keeps) {
    _small_keeps = keeps;
    if (!keeps) return;
    if (!_small_context.holds(step, whatfor)) {
        _small_tests.clear();
        _small_context.take(step, whatfor);
    }
    // A rebuilt model raised the change clock past every record.
    _small_tests.resize(MPs.size() * 4);
    const size_t slot = size <= 32 ? 0 : size <= 64 ? 1 : size <= 128 ? 2 : 3;
    _small_first = slot * MPs.size();
}

// Null when nothing is kept or the midplane has no stamp. Otherwise the record is returned even if
// it no longer holds, so that the caller can refill it.
cmHxMachine::SmallTest *cmHxMachine::smallTest(size_t index, bool &holds) {
    holds = false;
    if (!_small_keeps || index >= MPs.size() || index >= _mp_changed.size()) return nullptr;
    SmallTest &k = _small_tests[_small_first + index];
    holds = k.checked && k.when >= _all_changed && _mp_changed[index] <= k.when;
    return &k;
}

// Stamps the record with the present clock and wipes any board result, so keepSmallBoards has to
// be called after this and not before. An empty reason is stored with hash 0.
void cmHxMachine::keepSmallTest(SmallTest &record, const string &reason) const {
    record.checked = true;
    record.when = _change_clock;
    record.reason.text = reason;
    record.reason.hash = reason.length() > 0 ? SchedulingReasons::hashOf(reason) : 0;
    record.none_offered = false;
    record.board_reasons.clear();
}

// Leaves the stamp alone: the board reasons live and die with the test that keepSmallTest
// recorded.
void cmHxMachine::keepSmallBoards(SmallTest &record, const std::vector<string> &reasons) {
    record.none_offered = true;
    record.board_reasons = SchedulingReasons::hashed(reasons);
}

// Consecutive tests often meet the same reasons in the same order. The last joined run is then
// handed over again instead of being built anew.
void cmHxMachine::addSmallReasons(const std::vector<const SchedulingReasons::HashedText *> &texts) {
    if (!_small_keeps) {
        SchedulingReasons::addReasons(texts);
        return;
    }
    if (texts.empty()) return;
    const SchedulingReasons::Joined *run = _small_run.get();
    bool same = run != nullptr && run->added.size() == texts.size();
    // Compares by position and stops at the first difference. The same reasons in another order
    // make a new run.
    for (size_t i = 0; same && i < texts.size(); ++i) same = texts[i]->sameAs(run->added[i]);
    if (!same) {
        // The texts belong to records that a later test may overwrite, so the run gets copies of
        // its own.
        std::vector<SchedulingReasons::HashedText> copies;
        copies.reserve(texts.size());
        for (const SchedulingReasons::HashedText *t : texts) copies.push_back(*t);
        _small_run = SchedulingReasons::join(std::move(copies));
    }
    SchedulingReasons::addJoined(_small_run);
}

// Opens one round for the searches that follow; while _in_placement is set, beginCombinations
// starts none of its own.
void cmHxMachine::beginPlacement() {
    _in_placement = true;
    ++_reason_round;
}

// For a refusal answered from memory. reason is a number plus one, as in a record, and must not be
// 0, since the marks are read at reason - 1.
void cmHxMachine::addKnownReason(uint32_t reason) {
    if (_noting) noteAttempt(reason);
    addMetReason(reason);
}

// Notes the reason without an attempt, then adds it unless this round already has it. The two
// marks are independent: a reason added earlier in the round still has to enter a new noting.
void cmHxMachine::addMetReason(uint32_t reason) {
    ReasonMarks &marks = _reason_added[reason - 1];
    if (_noting && marks.noted != _note_serial) {
        marks.noted = _note_serial;
        _noted.reasons.push_back(reason);
    }
    if (marks.round == _reason_round) return;
    addRefusalReason(reason - 1);
    marks.round = _reason_round;
}

// Does for a whole step's refusals what addKnownReason does for one. The range may name a reason
// several times, when groups are refused with the same text.
void cmHxMachine::addKnownReasons(const uint32_t *first, const uint32_t *last) {
    if (!_noting) return addMetReasons(first, last);
    // The step's marks are apart from the noting's and the round's: the
    // attempts noted first, then the reasons met, end as one by one.
    ReasonMarks *const marks = _reason_added.data();
    const uint64_t step = _step_serial;
    for (const uint32_t *r = first; r != last; ++r) {
        ReasonMarks &m = marks[*r - 1];
        // A reason enters the step's attempts once, however many groups share it.
        if (m.met == step) continue;
        m.met = step;
        _noted.attempts.push_back(*r);
    }
    addMetReasons(first, last);
}

// The same outcome as addMetReason on each in turn, with the test for noting taken out of the
// loop. The order of first meeting is kept.
void cmHxMachine::addMetReasons(const uint32_t *first, const uint32_t *last) {
    ReasonMarks *const marks = _reason_added.data();
    const uint64_t round = _reason_round;
    if (!_noting) {
        for (const uint32_t *r = first; r != last; ++r) {
            ReasonMarks &m = marks[*r - 1];
            if (m.round == round) continue;
            m.round = round;
            addRefusalReason(*r - 1);
        }
        return;
    }
    const uint64_t serial = _note_serial;
    for (const uint32_t *r = first; r != last; ++r) {
        const uint32_t reason = *r;
        ReasonMarks &m = marks[reason - 1];
        if (m.noted != serial) {
            m.noted = serial;
            _noted.reasons.push_back(reason);
        }
        if (m.round == round) continue;
        m.round = round;
        addRefusalReason(reason - 1);
    }
}

// Takes the plain number, not the number plus one that records hold. While findCombination runs
// its walk the number is queued, and addPendingReasons hands the queue over in the same order.
void cmHxMachine::addRefusalReason(uint32_t id) {
    if (_adding_later)
        _pending_reasons.push_back(id);
    else
        SchedulingReasons::addReason(_refusal_reasons[id]);
}

void cmHxMachine::addPendingReasons() {
    // A joined run goes in ahead of the reasons queued singly and is released, so that a second
    // call does not add it again.
    if (_pending_run != nullptr) {
        SchedulingReasons::addJoined(_pending_run);
        _pending_run.reset();
    }
    if (_pending_reasons.empty()) return;
    _pending_texts.clear();
    // These are pointers into _refusal_reasons, which may move when it grows. They are gathered
    // just before use and not kept as reasons are queued.
    for (uint32_t id : _pending_reasons) _pending_texts.push_back(&_refusal_reasons[id]);
    SchedulingReasons::addReasons(_pending_texts);
    _pending_reasons.clear();
}

// Looks without checking. The answer is the refusal's number plus one; 0 means either known to be
// usable or not known, so a caller must not take 0 as leave to use the midplane.
uint32_t cmHxMachine::knownOwnRefusal(const int loc[4]) {
    size_t index = 0;
    for (int k = 0; k < 4; ++k) {
        if (loc[k] < 0 || loc[k] >= _search_sides[k]) return 0;
        index += static_cast<size_t>(loc[k]) * _search_strides[k];
    }
    if (index >= MPs.size() || index >= _mp_changed.size() || MPs[index] == nullptr) return 0;
    const Known &k = _known_own[index];
    // Noted before the record is tested: the search depends on this midplane even when there is no
    // answer yet.
    noteMP(index);
    const bool holds = k.checked && k.when >= _all_changed && _mp_changed[index] <= k.when;
    return holds ? k.reason : 0;
}

// Turns a step's number back into its A, B and C wirings, the D wiring starting at 0. With 3
// wirings along B and 4 along C, step 17 is C 1, B 1, A 1, as (1 * 3 + 1) * 4 + 1 = 17.
void cmHxMachine::walkAt(size_t step, size_t at[4]) const {
    at[3] = 0;
    at[2] = step % _search_sol[2]->size();
    step /= _search_sol[2]->size();
    at[1] = step % _search_sol[1]->size();
    at[0] = step / _search_sol[1]->size();
}

// Counts like an odometer with D fastest. After the last combination it returns false with all
// four positions back at 0.
bool cmHxMachine::nextCombination(size_t at[4]) const {
    for (int d = 3; d >= 0; --d) {
        if (++at[d] < _search_sol[d]->size()) return true;
        at[d] = 0;
    }
    return false;
}

// A combination's first piece is its first midplane's own check, so all the
// D wirings that start at one midplane along D share the first midplane of
// the combinations with the same A, B and C wirings: while that midplane's
// own check is known to refuse, they are all refused with its reason,
// whatever the rest of each combination holds.
bool cmHxMachine::findCombination(size_t at[4]) {
    // Also catches an empty list, for which no position is valid. The walks below read a wiring
    // before testing for the end and rely on this.
    for (int d = 0; d < 4; ++d)
        if (at[d] >= _search_sol[d]->size()) return false;
    if (!_search_keeps) {
        do {
            if (check_combination(at) == 0) return true;
        } while (nextCombination(at));
        return false;
    }
    // Its reasons go in together at its end: nothing else adds any
    // meanwhile.
    _adding_later = true;
    const bool found = walk(at);
    _adding_later = false;
    addPendingReasons();
    return found;
}

bool cmHxMachine::walk(size_t at[4]) {
    // Kept searches describe a walk from the first combination. One that starts later is searched
    // plainly, neither compared with a kept one nor noted.
    if (at[0] != 0 || at[1] != 0 || at[2] != 0 || at[3] != 0) return searchFrom(at);
    // A failing search on a machine that has not moved where it looked
    // walks the same combinations to the same reasons.
    bool whole = false;
    KeptSearch *kept = keptSearch(whole);
    if (kept != nullptr && whole) {
        addKeptReasons(*kept);
        return false;
    }
    // Else only the steps that may read a changed piece are walked again.
    startNoting(kept);
    const bool found = kept != nullptr ? resume(*kept, at) : searchFrom(at);
    // A walk that found something stopped early, so its notes lack the steps after that point.
    // Passing !found lets only a complete, failing walk count as one.
    stopNoting(!found);
    return found;
}

// Repeats a kept search, walking only the steps marked dirty and copying the notes of the others.
// Each step of either kind leaves one entry in attempt_from, so the new notes have the full layout
// and can be resumed in turn.
bool cmHxMachine::resume(const KeptSearch &kept, size_t at[4]) {
    // attempt_from has one entry more than there are steps. The last closes the final step, so
    // attempt_from[end] may be read even when end equals steps.
    const size_t steps = kept.attempt_from.size() - 1;
    for (size_t step = 0; step < steps;) {
        if (_search_dirty[step]) {
            walkAt(step, at);
            if (searchStep(at)) return true;
            ++step;
            continue;
        }
        // The same pieces answering as then, a run of steps not walked
        // again meets the same reasons in the same order: taken as one.
        size_t end = step + 1;
        while (end < steps && !_search_dirty[end]) ++end;
        const uint32_t from = kept.attempt_from[step], to = kept.attempt_from[end];
        // Moves kept offsets to their place in the new notes. It may wrap below zero, which
        // unsigned arithmetic undoes: with 5 attempts noted and from 8, the shift is 2^32 - 3, and
        // a kept 8 becomes 5.
        const auto shift = static_cast<uint32_t>(_noted.attempts.size()) - from;
        for (size_t s = step; s < end; ++s)
            _noted.attempt_from.push_back(kept.attempt_from[s] + shift);
        _noted.attempts.insert(_noted.attempts.end(), kept.attempts.begin() + from,
                               kept.attempts.begin() + to);
        // The attempts were copied just above, so only the meeting of the reasons is left to do
        // here.
        addMetReasons(kept.attempts.data() + from, kept.attempts.data() + to);
        step = end;
    }
    return false;
}

// searchStep leaves the D position at the last wiring when it fails, so nextCombination carries
// straight on to the next C wiring.
bool cmHxMachine::searchFrom(size_t at[4]) {
    do {
        if (searchStep(at)) return true;
    } while (nextCombination(at));
    return false;
}

// Tries the D wirings, from at onward, for one choice of A, B and C. True leaves at on the usable
// combination. False leaves it on the last D wiring, also when the step is cut short, which
// searchFrom relies on.
bool cmHxMachine::searchStep(size_t at[4]) {
    const size_t wirings_d = _search_sol[HXV_DIM_D]->size();
    const WiringTable *const *table = _search_table;
    const std::vector<int> &first_d = table[HXV_DIM_D]->first;
    const std::vector<uint32_t> &group_d = table[HXV_DIM_D]->group;
    std::vector<uint32_t> &refused = _step_refused;
    std::vector<bool> &added = _step_added;
    refused.resize(first_d.size());
    added.resize(first_d.size());
    // Numbers the triple of first midplane groups. With 2 groups along B and 3 along C, groups 1,
    // 0, 2 give (1 * 2 + 0) * 3 + 2 = 8.
    const size_t groups = (static_cast<size_t>(table[0]->group[at[0]]) * table[1]->first.size() +
                           table[1]->group[at[1]]) *
                              table[2]->first.size() +
                          table[2]->group[at[2]];
    // Comes before the early returns, so that even a step skipped whole has its entry in the notes
    // and step numbers stay in line with walkAt.
    if (_noting) noteStep();
    // Known before in this search: every reason of its wirings is added.
    if (at[HXV_DIM_D] == 0 && _search_all_refused[groups]) {
        at[HXV_DIM_D] = wirings_d - 1;
        return false;
    }
    int loc[4];
    for (int d = 0; d < 3; ++d) loc[d] = table[d]->first[table[d]->group[at[d]]];
    // Each group's refusal while it stays known; a check between may
    // make one known.
    bool all = true;
    for (size_t g = 0; g < first_d.size(); ++g) {
        loc[HXV_DIM_D] = first_d[g];
        // Read for every group before any is acted on: the step can be refused as a whole only if
        // none is left open.
        refused[g] = knownOwnRefusal(loc);
        all = all && refused[g] != 0;
    }
    if (all && at[HXV_DIM_D] == 0) {
        // The walk would add each group's reason at its first wiring.
        addKnownReasons(refused.data(), refused.data() + refused.size());
        _search_all_refused[groups] = true;
        at[HXV_DIM_D] = wirings_d - 1;
        return false;
    }
    // A refused group's reason once added, its later wirings add
    // nothing; once every group's is, neither does the rest of the
    // step, which is then found refused whole.
    std::fill(added.begin(), added.end(), false);
    // The number of groups whose reason this step has not yet added from memory.
    size_t open = first_d.size();
    for (;; ++at[HXV_DIM_D]) {
        const uint32_t g = group_d[at[HXV_DIM_D]];
        // With groups 0, 0, 1 where only group 0 is known to refuse, wiring 0 adds its reason,
        // wiring 1 adds nothing and wiring 2 is checked in full. The record is asked again after a
        // failed check, because that check may just have shown that the first midplane itself
        // refuses, which settles the group's later wirings.
        if (refused[g] == 0) {
            if (check_combination(at) == 0) return true;
            loc[HXV_DIM_D] = first_d[g];
            refused[g] = knownOwnRefusal(loc);
        } else if (!added[g]) {
            addKnownReason(refused[g]);
            added[g] = true;
            // Each group is now refused at its first midplane, so no wiring left can pass. Moving
            // to the last one makes the test below end the loop.
            if (--open == 0) {
                _search_all_refused[groups] = true;
                at[HXV_DIM_D] = wirings_d - 1;
            }
        }
        if (at[HXV_DIM_D] + 1 == wirings_d) break;
    }
    return false;
}

// A reason ends its own line; the log's printer would show its newline as
// text, so the line is ended by the format.
static void logReason(const string &reason) {
    int length = reason.length();
    if (length > 0 && reason.c_str()[length - 1] == '\n') length--;
    dprintfx(DBG_DETAIL, "HX: test_schedule_with_requirements() - %.*s\n", length, reason.c_str());
}

static void recordLogged(const string &reason) {
    logReason(reason);
    SchedulingReasons::addReason(reason);
}

// Use of a piece by a block: nothing else requires it in the pass, and its
// planned use is the step's own or nothing. steps_running may be null for
// pieces that count only exclusive use.
struct HxUse {
    HxUseCheck ex;
    const ResourceAmount<int> *ru;
    // Planned use refuses even when the block already holds the piece; have excuses only the use
    // found at the virtual space. For a small block running steps are ignored and exclusive use
    // alone counts. Without ru, s merely repeats ex and is not consulted.
    bool usable(bool small, bool have) const {
        HxUseCheck s = ru ? HxUseCheck(*ru) : ex;
        if (ex.requirement() != 0 || (!small && ru && s.requirement() >= 1)) return false;
        return have || (ex.virtualUse() == 0 && (small || !ru || s.virtualUse() < 1));
    }
    // Tells which reason to give once usable has said no: whether the piece is free at the
    // present, counting running steps only for a block that is not small, is handed to topDogFor,
    // which picks the wording.
    bool topDog(bool small) const {
        bool free_now = ex.atPresent() == 0 && (small || !ru || HxUseCheck(*ru).atPresent() == 0);
        return HxUseCheck::topDogFor(free_now);
    }
};

// The midplane's part of the block test. A failure adds its own reason, and the caller then adds a
// second one naming the block.
static int testMidplane(cmHxMP *mp, const cmHxBlock *block, bool have, cmStep *step, int whatfor,
                        bool skip_hw) {
    const bool small = block->shape().isSmall();
    const char *where = mp->name();
    string reason;
    // A midplane that is not available stops a full-size block. A small one goes on with a
    // warning, as its node boards have their own states, tested in testNodeBoard.
    if (mp->state() != HXV_HW_AVAILABLE && !skip_hw) {
        if (!small) {
            dprintfToBuf(reason, "Midplane \"%s\" is not AVAILABLE (state=\"%s\").\n", where,
                         enum_to_string(mp->state()));
            recordLogged(reason);
            return 1;
        }
        if (whatfor != 1)
            dprintfx(DBG_DETAIL,
                     "HX: test_schedule_with_requirements() - WARNING! cmHxMP is not AVAILABLE "
                     "(Midplane=\"%s\" state=\"%s\")\n",
                     where, enum_to_string(mp->state()));
    }
    // One chain, so a single reason is given, the first that applies. Its order differs from
    // checkMidplane's, and so may the reason for the same midplane.
    if (!requirementsMet(step, mp))
        dprintfToBuf(reason, "Midplane \"%s\" does not pass hx_requirements check.\n", where);
    else if (mp->_on_drain_list)
        dprintfToBuf(reason, "Midplane \"%s\" is on drain list.\n", where);
    else if (!classMayUse(step, mp))
        dprintfToBuf(reason, "Midplane \"%s\" cannot be used by job class.\n", where);
    else if (mp->_reservation_exclude || (!small && mp->_reservation_nodeboard_exclude))
        dprintfToBuf(reason, "Midplane \"%s\" is set aside for advance reservation.\n", where);
    else if (hxInsideReservation(step) && !mp->_reservation_include &&
             (!small || !mp->_reservation_nodeboard_include) && whatfor != 1)
        dprintfToBuf(reason, "Midplane \"%s\" is not included in advance reservation.\n", where);
    if (reason.length() > 0) {
        recordLogged(reason);
        return 1;
    }
    HxUse use{HxUseCheck(mp->_exclusive), &mp->_steps_running};
    if (use.usable(small, have)) return 0;
    HxUseCheck ru(mp->_steps_running);
    dprintfx(
        DBG_DETAIL,
        "HX: test_schedule_with_requirements() - cmHxMP::exclusive overbooked (Midplane=\"%s\" "
        "have_this_resource=%d exclusive_req=%d exclusive_virtual=%d steps_running_req=%d "
        "steps_running_virtual=%d small_partition=%d)\n",
        where, have, use.ex.requirement(), use.ex.virtualUse(), ru.requirement(), ru.virtualUse(),
        small);
    hxAddReason(use.topDog(small) ? "Midplane \"%s\" is set aside for top-dog.\n"
                                  : "Midplane \"%s\" is busy.\n",
                where);
    return 1;
}

static int testNodeBoard(cmHxNodeBoard *board, cmHxMP *mp, const cmHxBlock *block, bool have,
                         cmStep *step, int whatfor, bool skip_hw) {
    // Small here means below one node board, a narrower sense than in testMidplane. Such a block
    // may share a board whose reservation covers only some I/O links, while a block that takes the
    // full board may not.
    const bool small = hxBelowNodeBoard(block);
    const char *quadrant = enum_to_string(board->hxNodeBoardQuadrant());
    string reason;
    if (board->state() != HXV_HW_AVAILABLE && !skip_hw)
        dprintfToBuf(reason,
                     "NodeBoard \"%s\" of Quadrant \"%s\" MP \"%s\" is not AVAILABLE at the moment "
                     "(state=\"%s\").\n",
                     board->name(), quadrant, mp->name(), enum_to_string(board->state()));
    else if (board->_reservation_exclude || (!small && board->_reservation_iolink_exclude))
        dprintfToBuf(reason,
                     "NodeBoard \"%s\" of Quadrant \"%s\" MP \"%s\" is set aside for advance "
                     "reservation.\n",
                     board->name(), quadrant, mp->name());
    else if (hxInsideReservation(step) && !board->_reservation_include &&
             !(small && board->_reservation_iolink_include) && whatfor != 1)
        dprintfToBuf(reason,
                     "NodeBoard \"%s\" of Quadrant \"%s\" MP \"%s\" is not included in advance "
                     "reservation.\n",
                     board->name(), quadrant, mp->name());
    if (reason.length() > 0) {
        recordLogged(reason);
        return 1;
    }
    HxUse use{HxUseCheck(board->_exclusive), &board->_steps_running};
    if (use.usable(small, have)) return 0;
    HxUseCheck ru(board->_steps_running);
    dprintfx(DBG_DETAIL,
             "HX: test_schedule_with_requirements() - cmNodeBoard::exclusive overbooked "
             "(NodeBoard=%s MP=%s have_this_resource=%d exclusive_req=%d exclusive_virtual=%d "
             "steps_running_req=%d steps_running_virtual=%d smallerThanNodeBoard=%s)\n",
             board->name(), mp->name(), have, use.ex.requirement(), use.ex.virtualUse(),
             ru.requirement(), ru.virtualUse(), small ? "true" : "false");
    hxAddReason(use.topDog(small)
                    ? "NodeBoard \"%s\" of Quadrant \"%s\" MP \"%s\" is set aside for "
                      "top-dog.\n"
                    : "NodeBoard \"%s\" of Quadrant \"%s\" MP \"%s\" is busy.\n",
                board->name(), quadrant, mp->name());
    return 1;
}

static int testCable(cmHxCable *cable, bool have, cmStep *step, int whatfor, bool skip_hw) {
    const char *where = cable->name();
    // Cables have no count of running steps, hence the null. Use is tested before the state here,
    // so a busy cable that is also down is reported as busy.
    HxUse use{HxUseCheck(cable->_exclusive), nullptr};
    if (!use.usable(false, have)) {
        dprintfx(DBG_DETAIL,
                 "HX: test_schedule_with_requirements() - cmHxCable::exclusive overbooked "
                 "(Cable=\"%s\" have_this_resource=%d exclusive_req=%d exclusive_virt=%d\n",
                 where, have, use.ex.requirement(), use.ex.virtualUse());
        hxAddReason(use.topDog(false) ? "Cable \"%s\" is set aside for top-dog.\n"
                                      : "Cable \"%s\" is busy.\n",
                    where);
        return 1;
    }
    const char *state = enum_to_string(cable->state());
    if (cable->state() != HXV_HW_AVAILABLE && !skip_hw) {
        dprintfx(DBG_DETAIL,
                 "HX: test_schedule_with_requirements() - cmHxCable is not AVAILABLE "
                 "(Cable=\"%s\" state=\"%s\"\n",
                 where, state);
        hxAddReason("Cable \"%s\" is not AVAILABLE (state = %s).\n", where, state);
        return 1;
    }
    if (cable->_reservation_exclude) {
        dprintfx(DBG_DETAIL,
                 "HX: test_schedule_with_requirements() - cmHxCable is set aside for advance "
                 "reservation (Cable=\"%s\" state=\"%s\"\n",
                 where, state);
        hxAddReason("Cable \"%s\" is set aside for advance reservation.\n", where);
        return 1;
    }
    if (hxInsideReservation(step) && !cable->_reservation_include && whatfor != 1) {
        dprintfx(DBG_DETAIL,
                 "HX: test_schedule_with_requirements() - cmHxCable is not included in advance "
                 "reservation (Cable=\"%s\" state=\"%s\"\n",
                 where, state);
        hxAddReason("Cable \"%s\" is not included in advance reservation.\n", where);
        return 1;
    }
    return 0;
}

// line is a format with one %s for the reason. The fixed 1 lets the caller record the refusal and
// return it in one statement.
static int recordBlockReason(const string &reason, const char *line) {
    dprintfx(DBG_SCHEDULE, line, reason.c_str());
    SchedulingReasons::addReason(reason);
    return 1;
}

// Tests an existing block in two stages: its own state first, then each piece of hardware. The
// first failure ends it with 1 and the reasons added; 0 means that each piece passed.
int cmHxMachine::test_schedule_with_requirements(cmStep *step, cmHxBlock *block,
                                                 bool force_check_resources, int whatfor,
                                                 bool skip_hw_state_checking) {
    const char *name = block->name().c_str();
    const hxv_block_status status = block->state();
    string reason;
    bool have = false;
    if ((status == HXV_BLOCK_NAV || status == HXV_BLOCK_UNINITIALIZED) && !skip_hw_state_checking) {
        dprintfToBuf(reason, "block \"%s\" is in \"%s\" state so it can not be used.\n", name,
                     enum_to_string(status));
        return recordBlockReason(reason,
                                 "HX: test_schedule_with_requirements() - %s. (cmHxMachine)\n");
    }
    switch (status) {
        case HXV_BLOCK_ALLOCATED:
        case HXV_BLOCK_BOOTING:
        case HXV_BLOCK_TERMINATING:
            // A block in one of these states with no step of ours is usable only if it is on the
            // manager's list of blocks that are terminating and available.
            if (block->_cm_step == nullptr && !onTerminatingAndAvailableList(block)) {
                dprintfToBuf(
                    reason,
                    "block \"%s\" is in \"%s\" state and step is being scheduled in FUTURE "
                    "but Zorvane does not own this block so it cannot be used.\n",
                    name, enum_to_string(status));
                return recordBlockReason(reason, "HX: test_schedule_with_requirements() - %s");
            }
            break;
        case HXV_BLOCK_INITIALIZED:
            // An initialized block already holds its hardware. That use may be overlooked if no
            // step has the block, or if the step asking is the one it belongs to.
            have = block->_cm_step == nullptr || (step != nullptr && step->hxBlock() == block);
            break;
        case HXV_BLOCK_FREE:
            break;
        default:
            dprintfToBuf(reason, "block \"%s\" has unrecognizable state %d and can not be used.\n",
                         name, static_cast<int>(status));
            dprintfx(
                DBG_ALWAYS, "HX: ERROR in %s: %s",
                "HxManager::return_codes cmHxMachine::test_schedule_with_requirements(cmStep*, "
                "cmHxBlock*, bool, int, bool)",
                reason.c_str());
            SchedulingReasons::addReason(reason);
            return 1;
    }
    // Makes the block's own hold count like anyone else's use.
    if (force_check_resources) have = false;
    for (cmHxMP *mp : block->_MPs) {
        // For a small block the boards come before the midplane, so a refused board is named in
        // the reasons and not just the midplane around it.
        if (block->shape().isSmall()) {
            for (cmHxNodeBoard *board : block->_nodeboards) {
                if (testNodeBoard(board, mp, block, have, step, whatfor, skip_hw_state_checking) ==
                    0)
                    continue;
                dprintfToBuf(
                    reason,
                    "NodeBoard \"%s\" of Midplane \"%s\" of Block \"%s\" is not available.\n",
                    board->name(), mp->name(), name);
                dprintfx(DBG_SCHEDULE, "HX: test_schedule_with_requirements() - %s\n",
                         reason.c_str());
                SchedulingReasons::addReason(reason);
                return 1;
            }
        }
        if (testMidplane(mp, block, have, step, whatfor, skip_hw_state_checking) != 0) {
            dprintfToBuf(reason, "Midplane \"%s\" of Block \"%s\" is not available.\n", mp->name(),
                         name);
            return recordBlockReason(reason, "HX: test_schedule_with_requirements() - %s");
        }
    }
    for (cmHxCable *cable : block->_cables) {
        if (testCable(cable, have, step, whatfor, skip_hw_state_checking) == 0) continue;
        dprintfToBuf(reason, "Cable \"%s\" of Block \"%s\" is not available.\n", cable->name(),
                     name);
        return recordBlockReason(reason, "HX: test_schedule_with_requirements() - %s");
    }
    return 0;
}

// The callers of the block test hold "hx_block_manager.lock" (the
// placement for write), which the list needs; it cannot be named here.
bool cmHxMachine::onTerminatingAndAvailableList(const cmHxBlock *block) const
    NO_THREAD_SAFETY_ANALYSIS {
    // Without a central manager or a block manager there is no list, and the answer is false.
    const cmHxBlockManager *manager = cm::thecm != nullptr ? cm::thecm->hx_block_manager : nullptr;
    return manager != nullptr && manager->isOnTerminatingAndAvailableBlocks(block->name().c_str());
}

// Marks the hardware of a reservation's block so that the checks above refuse it to others. A name
// that is not found ends the work with an error, and marks set before that point stay until
// initializeReservationExcludeResources clears them.
int cmHxMachine::addReservationToExcludeResources(const Reservation *res) {
    // Remembered answers were made from the marks changed below, so the change is announced first,
    // and even when an error follows.
    hardwareChanged();
    const HxBlock *b = res != nullptr ? res->getReservationHxBlock() : nullptr;
    if (b == nullptr) return HxManager::ZV_HX_ERROR;
    for (const std::string &name : b->cableList) {
        cmHxCable *cable = findCable(name);
        if (cable == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "RES: addReservationToExcludeResources() ERROR: cable \"%s\" not found in hx "
                     "machine\n",
                     name.c_str());
            return HxManager::ZV_HX_ERROR;
        }
        cable->_reservation_exclude = true;
    }
    for (const std::string &name : b->midplaneList) {
        cmHxMP *mp = findMP(name);
        if (mp == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "RES: addReservationToExcludeResources() ERROR: mp \"%s\" not found in hx "
                     "machine\n",
                     name.c_str());
            return HxManager::ZV_HX_ERROR;
        }
        // No boards listed means that the whole midplane is reserved. Otherwise it gets the weaker
        // mark, which testMidplane lets a small block pass and checkMidplane does not.
        if (b->nodeBoardList.empty()) {
            mp->reservationExclude(true);
        } else {
            mp->_reservation_nodeboard_exclude = true;
            // One board of a block below a board size: only some of its links.
            const bool part_of_board =
                b->nodeBoardList.size() == 1 && b->shape().getNodeCount() < HX_NODES_PER_BOARD;
            cmHxNodeBoard *last = nullptr;
            for (const std::string &board_name : b->nodeBoardList) {
                cmHxNodeBoard *board = mp->findNodeBoard(board_name);
                if (board == nullptr) {
                    dprintfx(
                        DBG_ALWAYS,
                        "RES: addReservationToExcludeResources() ERROR: nb \"%s\" not found in "
                        "MP \"%s\" of hx machine\n",
                        board_name.c_str(), mp->name());
                    return HxManager::ZV_HX_ERROR;
                }
                // The link mark leaves the board open to blocks below board size, which
                // testNodeBoard allows; the full mark closes it to all.
                if (part_of_board)
                    board->_reservation_iolink_exclude = true;
                else
                    board->reservationExclude(true);
                last = board;
            }
            // The list is not empty here and each board was found, so last is set. With two or
            // more boards the quadrant of the last one is marked too.
            if (b->nodeBoardList.size() > 1 && last->_my_quadrant != nullptr)
                last->_my_quadrant->_reservation_exclude = true;
        }
        for (const std::string &link_name : b->iolinkList) {
            cmHxIOLink *link = mp->findIOLink(link_name);
            if (link == nullptr) {
                dprintfx(
                    DBG_ALWAYS,
                    "RES: addReservationToExcludeResources() ERROR: IOLink \"%s\" not found in "
                    "MP \"%s\" of hx machine\n",
                    link_name.c_str(), mp->name());
                return HxManager::ZV_HX_ERROR;
            }
            link->_reservation_exclude = true;
        }
    }
    return HxManager::ZV_HX_SUCCESS;
}

// Clears the exclusion marks from every midplane and cable, the state from which reservations are
// marked one by one.
int cmHxMachine::initializeReservationExcludeResources() {
    hardwareChanged();
    for (auto &mp : _mp_store) mp->initializeReservationExcludeResources();
    for (auto &cable : _cable_store) cable->_reservation_exclude = false;
    return HxManager::ZV_HX_SUCCESS;
}

// Tells whether the midplane's own check would now give the same answer as before, 0 for usable or
// a reason's number plus one. Unlike checkPiece it adds no reason, so a kept search can be tested
// without touching the scheduler's list. The index is not tested here and must be valid for the
// records, the stamps and MPs.
bool cmHxMachine::ownAnswers(size_t index, uint32_t answer) {
    Known &k = _known_own[index];
    if (k.checked && k.when >= _all_changed && _mp_changed[index] <= k.when)
        return k.reason == answer;
    int loc[4];
    index_to_loc(static_cast<int>(index), loc);
    cmHxMP *mp = MPs[index];
    if (mp == nullptr) return false;
    string why;
    if (checkMidplane(loc, mp, _search_step, _search_whatfor, why) == 0) {
        // The fresh answer is kept even if it differs from the one asked about, so the walk that
        // follows need not check this midplane again.
        k = {true, _change_clock, 0};
        return answer == 0;
    }
    // A reason no kept check gave differs from every one kept.
    const auto place = _refusal_reason_index.find(std::string_view(why.c_str(), why.length()));
    if (place == _refusal_reason_index.end()) return false;
    k = {true, _change_clock, place->second + 1};
    return k.reason == answer;
}
