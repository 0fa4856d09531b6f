// Halvex placement of a small block inside one midplane: one node board, an
// aligned pair of boards, one quadrant or an aligned pair of quadrants,
// packed into the midplanes that already run small blocks. Each midplane's
// tests and reasons are kept in the machine model between searches.
#include <algorithm>
#include <deque>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxCheck.h"
#include "cm/halvex/cmHxMP.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/HalvexPlacement.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvClass.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/util/VirtualSpaces.h"

namespace {

const char *const SELF = "schedule_halvex_by_small";

const char *quadrantName(int qi) {
    return enum_to_string(static_cast<hx_quadrant_t>(qi));
}

// Whether the step's class may use a midplane, as cmStep::canUseMP
// answers: the class is read from the configuration once a search instead
// of at every midplane, except under lock tracing, whose log shows each
// reading.
class ClassMidplanes {
public:
    explicit ClassMidplanes(cmStep *step)
        : _step(step),
          _each(dprintf_flag_is_set(DBG_LOCKING) || dprintf_flag_is_set(DBG_LOCKLOG)) {}
    ~ClassMidplanes() {
        // _found carries the reference from get_stanza and is released even when the stanza turned
        // out not to be a ZvClass.
        if (_found != nullptr) _found->rel_ref(__PRETTY_FUNCTION__);
    }
    ClassMidplanes(const ClassMidplanes &) = delete;
    ClassMidplanes &operator=(const ClassMidplanes &) = delete;

    // Each midplane's reading shows in the log.
    bool readsEach() const { return _each; }

    // Unless each reading is to be logged, the first call looks the class up and later calls reuse
    // it, so a walk over 96 midplanes makes one lookup. A step without a class name, or with a
    // name that has no class stanza, then gets false for every midplane.
    bool mayUse(const cmHxMP *mp) {
        if (_each) return _step->canUseMP(mp->location());
        if (!_read) {
            _read = true;
            const string &name = _step->stepVars().jobClass();
            if (name.length() > 0) {
                _found = ZvConfig::get_stanza(name.c_str(), ZV_ClassType);
                _class = dynamic_cast<ZvClass *>(_found);
            }
        }
        return _class != nullptr && _class->canUseHxClass(mp->location());
    }

private:
    cmStep *_step;
    bool _each;
    bool _read = false;
    ZvConfig *_found = nullptr;
    ZvClass *_class = nullptr;
};

// The I/O rule of a midplane: how small a block its links can serve.
bool ioAllows(int links, int size) {
    // Halving the links doubles the smallest block: 32 links serve 32 nodes, 16 serve 64, 8 serve
    // 128 and 4 serve 256, while 1 to 3 serve none. With 16 links a size of 32 is refused. Zero
    // passes here; the link tests of the boards and quadrants decide instead.
    if (links >= 32 || links == 0) return true;
    if (links >= 16) return size >= 64;
    if (links >= 8) return size >= 128;
    if (links >= 4) return size >= 256;
    return false;
}

// One search: the step, the window of virtual spaces, the candidates.
struct SmallSearch {
    // The members down to weigh are filled by position in schedule_halvex_by_small, so their order
    // must match that initializer.
    Hard &hard;
    cmStep *step;
    int whatfor;
    int cVS, liVS;
    bool in_reservation;  // firmly bound to a reservation, not selecting one
    bool weigh;
    // The best candidate over all midplanes so far, replaced by the comparison in offer. It
    // carries a reference that schedule_halvex_by_small releases at the end.
    cmHxBlock *remembered = nullptr;
    // While one midplane's boards and quadrants are searched: their
    // reasons in order (null: none collected), and whether any was offered.
    std::vector<string> *collected = nullptr;
    bool offered = false;

    // The present is free but a later space of the window is not.
    bool setAsideForTopDog(bool busy_now) const { return cVS == 0 && liVS > 0 && !busy_now; }

    // Logs the reason and, while collecting, copies it, so the text may be a temporary. Adding it
    // to the scheduling reasons is left to the caller.
    void refuse(const char *why) const {
        if (collected != nullptr) collected->emplace_back(why);
        dprintfx(DBG_SCHEDULE, "HX: %s: %s", SELF, why);
    }

    // The board tests shared by every size; io: whether its I/O links are
    // tested here. True when the board may be used.
    bool boardUsable(cmHxNodeBoard *nb, const char *qn, cmHxMP *mp, bool io) const {
        // The tests stop at the first failure, so a board yields one reason. Whether it is
        // occupied is not asked here but in boardFree.
        const char *b = nb->location().c_str();
        const char *m = mp->location().c_str();
        if (nb->state() != HXV_HW_AVAILABLE) {
            refuse(hxAddReason(
                "NodeBoard \"%s\" of Quadrant \"%s\" of midplane \"%s\" is not UP (state = "
                "%s).\n",
                b, qn, m, enum_to_string(nb->state())));
            return false;
        }
        // Pairs and quadrants pass io as false, since there one board with links is enough for
        // all.
        if (io && nb->iolinkCount() == 0) {
            refuse(hxAddReason(
                "NodeBoard \"%s\" of Quadrant \"%s\" of midplane \"%s\" has no iolinks.\n", b, qn,
                m));
            return false;
        }
        // An excluded board is closed to every step searched here, while the include mark below
        // matters only to a step firmly bound to a reservation.
        if (nb->_reservation_exclude) {
            refuse(
                hxAddReason("NodeBoard \"%s\" of Quadrant \"%s\" of midplane \"%s\" is "
                            "set aside for advance reservation.\n",
                            b, qn, m));
            return false;
        }
        if (in_reservation && !nb->_reservation_include) {
            refuse(
                hxAddReason("NodeBoard \"%s\" of Quadrant \"%s\" of midplane \"%s\" is "
                            "not part of advance reservation.\n",
                            b, qn, m));
            return false;
        }
        return true;
    }

    // Free means neither exclusively used nor running a step in the window of virtual spaces. Say
    // the current space is 0, the last is 2, and the board runs no steps but is exclusively taken
    // from space 1: the value for space 0 is 0, so the reason reads set aside for top-dog, not
    // busy.
    bool boardFree(cmHxNodeBoard *nb, const char *qn, cmHxMP *mp) const {
        const int exclusive = nb->_exclusive.getVirtual();
        const int running = nb->_steps_running.getVirtual();
        if (exclusive <= 0 && running <= 0) return true;
        const bool busy_now = nb->_exclusive.getVirtual(0) != 0 || running > 0;
        refuse(hxAddReason("NodeBoard \"%s\" of Quadrant \"%s\" of midplane \"%s\" is %s.\n",
                           nb->location().c_str(), qn, mp->location().c_str(),
                           setAsideForTopDog(busy_now) ? "set aside for top-dog" : "busy"));
        return false;
    }

    // The quadrant's tests for 128 and 256 nodes; its I/O links summed.
    bool quadrantUsable(cmHxMP *mp, int qi, bool pair, int &iolinks) const {
        // A step running in the quadrant refuses it, even if it uses one board, because these
        // blocks need the whole quadrant.
        cmHxQuadrant &q = *mp->getQuadrant(static_cast<hx_quadrant_t>(qi));
        const char *qn = quadrantName(qi), *m = mp->location().c_str();
        if (q._steps_running.getVirtual() > 0) {
            const bool busy_now = q._steps_running.getVirtual(0) != 0;
            refuse(hxAddReason("Quadrant \"%s\" of midplane \"%s\" is %s.\n", qn, m,
                               setAsideForTopDog(busy_now) ? "set aside for top-dog" : "busy"));
            return false;
        }
        // Meaningful to the caller only on true: with boards of 0, 0, 8 and 0 links it ends as 8
        // and the quadrant is usable.
        iolinks = 0;
        for (cmHxNodeBoard *nb : q._nodeboards) {
            if (!boardUsable(nb, qn, mp, false)) return false;
            iolinks += nb->iolinkCount();
        }
        if (iolinks > 0) return true;
        if (pair)
            refuse(
                hxAddReason("Quadrant \"%s\" of midplane \"%s\" do not have a nodeboard "
                            "with > 0 iolinks.\n",
                            qn, m));
        else
            refuse(hxAddReason(
                "Quadrant \"%s\" of midplane \"%s\" does not have at least 1 iolinks.\n", qn, m));
        return false;
    }

    // The reason of the first of the midplane's own tests that refuses it,
    // formatted only; empty when it may hold a small block of size nodes.
    string midplaneRefusal(cmHxMP *mp, int size, ClassMidplanes &class_midplanes) const {
        const char *m = mp->location().c_str();
        const hxv_hardware_state state = mp->state();
        // A midplane in error or with parts down is let through, as the boards are tested one by
        // one for their own state later.
        if (state != HXV_HW_AVAILABLE && state != HXV_HW_ERROR && state != HXV_HW_SOME_DOWN)
            return hxFormatReason("Midplane \"%s\" is in %s state.\n", m, enum_to_string(state));
        if (mp->_on_drain_list) return hxFormatReason("Midplane \"%s\" is on drain list.\n", m);
        if (!ioAllows(mp->availableIOLinkCount(), size))
            return hxFormatReason(
                "Midplane \"%s\" has insufficient I/O links to support blocks of size %d.\n", m,
                size);
        if (!class_midplanes.mayUse(mp))
            return hxFormatReason("Midplane \"%s\" cannot be used by job class.\n", m);
        if (mp->_reservation_exclude)
            return hxFormatReason("Midplane \"%s\" is set aside for advance reservation.\n", m);
        // It is enough that some boards belong to the reservation; boardUsable then turns down the
        // others.
        if (in_reservation && !mp->_reservation_include && !mp->_reservation_nodeboard_include)
            return hxFormatReason("Midplane \"%s\" is not part of advance reservation.\n", m);
        if (!step->hxRequirementsSatisfied(mp))
            return hxFormatReason("Midplane \"%s\" fails hx_requirements check.\n", m);
        // Running small blocks do not refuse the midplane here; only exclusive use does. That lets
        // several small blocks share it.
        if (mp->_exclusive.getVirtual() > 0) {
            const bool busy_now = mp->_exclusive.getVirtual(0) != 0;
            return setAsideForTopDog(busy_now)
                       ? hxFormatReason("Midplane \"%s\" is set aside for top-dog.\n", m)
                       : hxFormatReason("Midplane \"%s\" is busy.\n", m);
        }
        return string();
    }

    // A candidate of the midplane and boards; true when the search may stop.
    bool offer(cmHxMP *mp, const std::vector<cmHxNodeBoard *> &boards, const Shape5D &shape) {
        // Set even if the candidate loses the comparison, because the outcome of a midplane's
        // board search is kept only when it offered nothing.
        offered = true;
        cmHxBlock *cur = new cmHxBlock(cm::thecm->hx_machine);
        cur->get_ref(nullptr);
        // Hardware pointers and location names go into parallel lists, so both are filled in the
        // same order.
        cur->_MPs.push_back(mp);
        cur->midplaneList.push_back(mp->location().c_str());
        for (cmHxNodeBoard *nb : boards) {
            cur->_nodeboards.push_back(nb);
            cur->nodeBoardList.push_back(nb->location().c_str());
        }
        cur->shape(shape);
        const string &config = hxplace::requestedNodeConfiguration(step);
        if (!defaultHxNodeConfiguration(config)) cur->nodeConfiguration(config.c_str());
        if (weigh) cur->compute_reuse_weight_vector();
        return hard.evaluate_and_compare_halvex_solutions(cur, remembered, SELF);
    }
};

// The last two extents are fixed at 2: 2x2x2 gives 32 nodes, 2x2x4 gives 64, 2x4x4 gives 128 and
// 4x4x4 gives 256.
Shape5D smallShape(int a, int b, int c) {
    Shape5D s;
    s.setABCDE(a, b, c, 2, 2);
    return s;
}

int runningIn(cmHxMP *mp, int qi) {
    return mp->getQuadrant(static_cast<hx_quadrant_t>(qi))->_steps_running.getVirtual();
}

// The quadrants' indexes by virtual running steps, highest first, ties in
// Q1..Q4 order.
std::vector<int> busiestQuadrants(cmHxMP *mp) {
    std::vector<int> out = {HXV_QUADRANT_Q1, HXV_QUADRANT_Q2, HXV_QUADRANT_Q3, HXV_QUADRANT_Q4};
    // The sort must be stable to keep ties in place: with 0, 2, 0 and 1 running steps in Q1 to Q4
    // the result is Q2, Q4, Q1, Q3.
    std::stable_sort(out.begin(), out.end(),
                     [mp](int x, int y) { return runningIn(mp, x) > runningIn(mp, y); });
    return out;
}

// The boards and quadrants of one midplane that passed its own tests, in
// the order of the size's search; true when the search may stop.
bool searchMidplane(SmallSearch &s, cmHxMP *mp, int size) {
    const char *m = mp->location().c_str();
    bool done = false;
    if (size == 32 || size == 64) {
        // Starting with the busiest quadrant helps to leave idle ones whole for blocks that need a
        // full quadrant.
        for (int qi : busiestQuadrants(mp)) {
            if (done) break;
            const char *qn = quadrantName(qi);
            const std::vector<cmHxNodeBoard *> &nbs =
                mp->getQuadrant(static_cast<hx_quadrant_t>(qi))->_nodeboards;
            if (size == 32) {
                for (cmHxNodeBoard *nb : nbs) {
                    if (!s.boardUsable(nb, qn, mp, true) || !s.boardFree(nb, qn, mp)) continue;
                    dprintfx(DBG_SCHEDULE,
                             "HX: %s: NodeBoard \"%s\" of Quadrant \"%s\" of midplane "
                             "\"%s\" is available!\n",
                             SELF, nb->location().c_str(), qn, m);
                    if ((done = s.offer(mp, {nb}, smallShape(2, 2, 2)))) break;
                }
                continue;
            }
            // Only the aligned pairs (1st, 2nd) and (3rd, 4th).
            for (size_t p = 0; p + 1 < nbs.size() && !done; p += 2) {
                cmHxNodeBoard *first = nbs[p], *second = nbs[p + 1];
                if (first->iolinkCount() == 0 && second->iolinkCount() == 0) {
                    s.refuse(
                        hxAddReason("NodeBoard \"%s\" of Quadrant \"%s\" of "
                                    "midplane \"%s\" has no iolinks.\n",
                                    first->location().c_str(), qn, m));
                    continue;
                }
                if (!s.boardUsable(first, qn, mp, false) || !s.boardFree(first, qn, mp) ||
                    !s.boardUsable(second, qn, mp, false) || !s.boardFree(second, qn, mp))
                    continue;
                dprintfx(DBG_SCHEDULE,
                         "HX: %s: NodeBoards \"%s\" and \"%s\" of Quadrant \"%s\" of "
                         "midplane \"%s\" are available!\n",
                         SELF, first->location().c_str(), second->location().c_str(), qn, m);
                done = s.offer(mp, {first, second}, smallShape(2, 2, 4));
            }
        }
    } else if (size == 128) {
        // Plain order is enough here: quadrantUsable refuses a quadrant with running steps, so
        // there is no busier one to prefer.
        for (int qi = HXV_QUADRANT_Q1; qi <= HXV_QUADRANT_Q4 && !done; qi++) {
            int links = 0;
            if (!s.quadrantUsable(mp, qi, false, links)) continue;
            dprintfx(DBG_SCHEDULE, "HX: %s: Quadrant \"%s\" of midplane \"%s\" is available!\n",
                     SELF, quadrantName(qi), m);
            done = s.offer(mp, mp->getQuadrant(static_cast<hx_quadrant_t>(qi))->_nodeboards,
                           smallShape(2, 4, 4));
        }
    } else {
        // Only the aligned pairs (Q1, Q2) and (Q3, Q4).
        for (int qi = HXV_QUADRANT_Q1; qi <= HXV_QUADRANT_Q3 && !done; qi += 2) {
            int links1 = 0, links2 = 0;
            if (!s.quadrantUsable(mp, qi, true, links1)) continue;
            if (!s.quadrantUsable(mp, qi + 1, true, links2)) continue;
            const char *n1 = quadrantName(qi), *n2 = quadrantName(qi + 1);
            // Two quadrants with 4 and 8 links are each usable but are not joined.
            if (links1 != links2) {
                s.refuse(
                    hxAddReason("Quadrants \"%s\" and \"%s\" of midplane \"%s\" do "
                                "not have the same number of I/O links.\n",
                                n1, n2, m));
                continue;
            }
            dprintfx(DBG_SCHEDULE,
                     "HX: %s: Quadrants \"%s\" and \"%s\" of midplane \"%s\" is available!\n", SELF,
                     n1, n2, m);
            // A copy, since the second quadrant's boards are appended and the machine's own list
            // must not grow.
            std::vector<cmHxNodeBoard *> boards(
                mp->getQuadrant(static_cast<hx_quadrant_t>(qi))->_nodeboards);
            const std::vector<cmHxNodeBoard *> &second =
                mp->getQuadrant(static_cast<hx_quadrant_t>(qi + 1))->_nodeboards;
            boards.insert(boards.end(), second.begin(), second.end());
            done = s.offer(mp, boards, smallShape(4, 4, 4));
        }
    }
    return done;
}

}  // namespace

// Works in two stages. The first walks the midplanes, applies their own tests and orders those
// left by running steps; the second searches the boards of each until the comparison says to stop.
// Returns 0 with the best block in acc, or -1. The size must already be rounded to 32, 64, 128 or
// 256, as allowedSize does.
int Hard::schedule_halvex_by_small(cmStep *step, int size, Accumulator *acc, int whatfor) {
    VirtualSpaces &vs = virtual_spaces();
    SmallSearch s{*this,
                  step,
                  whatfor,
                  vs.getCurrentVirtualSpace(),
                  vs.getLastInterferingVirtualSpace(),
                  step->reservationId().length() > 0 &&
                      step->getReservationBindingMethod() != RESERVATION_BIND_SOFT && whatfor != 1,
                  hxplace::weighCandidates()};
    if (size != 32 && size != 64 && size != 128 && size != 256) {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR in %s: invoked with size = %d; valid sizes are 32, 64, 128 or 256.\n",
                 __PRETTY_FUNCTION__, size);
        return -1;
    }
    const Shape5D &request = step->stepVars().hxShape();
    if (!request.matchesConnectivity(HXV_MESH) && !request.matchesConnectivity(HXV_EITHER))
        dprintfx(DBG_SCHEDULE,
                 "HX: %s: connectivity cannot be specified for small blocks and "
                 "will be ignored\n",
                 SELF);

    cmHxMachine &machine = *cm::thecm->hx_machine;
    ClassMidplanes class_midplanes(step);
    // The last argument is false when the answers depend on a reservation or on the step's
    // hx_requirements, or when each class reading must show in the log.
    machine.beginSmallTests(step, whatfor, size,
                            !class_midplanes.readsEach() && !s.in_reservation &&
                                step->stepVars().hxRequirements().length() == 0);
    std::vector<cmHxMP *> kept;
    // The midplanes' reasons, added together after the walk (nothing else
    // adds any meanwhile): those of records not kept are held here.
    std::vector<const SchedulingReasons::HashedText *> reasons;
    // A deque, because reasons points at its elements and push_back on a vector could move them.
    std::deque<SchedulingReasons::HashedText> unkept_reasons;
    size_t cursor = 0;
    for (cmHxMP *mp = machine.getFirstMP(cursor); mp != nullptr; mp = machine.getNextMP(cursor)) {
        bool holds = false;
        cmHxMachine::SmallTest unkept;
        // The cursor already stands one past the midplane returned. Without a record known is null
        // and the local one serves; holds tells whether the record already has an answer, and only
        // without one is midplaneRefusal run.
        cmHxMachine::SmallTest *known = machine.smallTest(cursor - 1, holds);
        cmHxMachine::SmallTest &test = known != nullptr ? *known : unkept;
        if (!holds) machine.keepSmallTest(test, s.midplaneRefusal(mp, size, class_midplanes));
        if (test.reason.text.length() > 0) {
            // unkept ends with this turn of the loop, so its reason is copied into the deque
            // before a pointer to it is taken.
            if (known == nullptr) unkept_reasons.push_back(test.reason);
            reasons.push_back(known != nullptr ? &test.reason : &unkept_reasons.back());
            s.refuse(test.reason.text.c_str());
            continue;
        }
        // Busiest first, so that small blocks pack into shared midplanes.
        const int running = mp->_steps_running.getVirtual();
        // Idle midplanes go to the end at once; a busy one goes before the first with fewer steps,
        // so ties keep the order of the walk. With 3, 1 and 0 running, a new midplane with 1 gives
        // 3, 1, 1, 0.
        auto at =
            running == 0 ? kept.end() : std::find_if(kept.begin(), kept.end(), [&](cmHxMP *k) {
                return k->_steps_running.getVirtual() < running;
            });
        kept.insert(at, mp);
    }
    // Has to run before the early return below, or the midplanes' reasons would be lost.
    machine.addSmallReasons(reasons);
    if (kept.empty()) {
        dprintfx(DBG_SCHEDULE, "HX: %s: all Midplanes are busy/drained; no solution for step %s\n",
                 SELF, step->id());
        hxAddReason("All Midplanes are busy and/or drained.\n");
        return -1;
    }

    bool done = false;
    std::vector<string> collected;
    for (cmHxMP *mp : kept) {
        if (done) break;
        const char *m = mp->location().c_str();
        if (dprintf_flag_is_set(DBG_DETAIL))
            dprintfx(DBG_DETAIL,
                     "HX: %s: considering Midplane \"%s\"; steps virtual Q1=%d, Q2=%d, Q3=%d, "
                     "Q4=%d\n",
                     SELF, m, runningIn(mp, HXV_QUADRANT_Q1), runningIn(mp, HXV_QUADRANT_Q2),
                     runningIn(mp, HXV_QUADRANT_Q3), runningIn(mp, HXV_QUADRANT_Q4));
        bool holds = false;
        // kept is no longer in walk order, so the index comes from the coordinates; it must name
        // the same record as cursor - 1 did above.
        cmHxMachine::SmallTest *known =
            machine.smallTest(static_cast<size_t>(machine.loc_to_index(mp->coord(0), mp->coord(1),
                                                                       mp->coord(2), mp->coord(3))),
                              holds);
        // An earlier search of these boards offered nothing: its reasons are added and logged
        // again without searching, so the step still gets the explanation.
        if (holds && known->none_offered) {
            SchedulingReasons::addReasons(known->board_reasons);
            for (const SchedulingReasons::HashedText &t : known->board_reasons)
                s.refuse(t.text.c_str());
            continue;
        }
        collected.clear();
        // Reasons are collected only if there is a valid record to store them in.
        s.collected = holds ? &collected : nullptr;
        s.offered = false;
        done = searchMidplane(s, mp, size);
        s.collected = nullptr;
        // A midplane that offered a candidate is not recorded, since its block has to be built
        // afresh in each search.
        if (holds && !s.offered) machine.keepSmallBoards(*known, collected);
    }
    if (s.remembered == nullptr) return -1;
    // The defaults are set once on the winner instead of on every candidate.
    s.remembered->setDefaultParameters();
    acc->hxBlock(s.remembered);
    s.remembered->rel_ref(nullptr);
    return 0;
}
