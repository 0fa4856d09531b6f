// Block shapes by midplane count, their rotations and preference, and the
// wirings of each side along each dimension.
#include <algorithm>
#include <deque>

#include "cm/halvex/cmHxMachine.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/fwork/Debug.h"

// Fills two lookup tables, sizeToShapes by midplane count and sizeToWirings by connectivity,
// dimension and side length less one, and turns shapes into ranked orientations. The shapes in the
// table have ascending sides, so addValidRotationsOf makes the other orientations and
// sortShapesByRotationPreference orders them. For the wirings, computeSizeToWirings lists the
// midplane masks and keeps those for which findWiring finds cables; findWiring lengthens paths
// cable by cable and has pathCovers judge each. The machine's shape must be set before either
// table is computed, and its midplanes, switches and cables before the wirings.
void cmHxMachine::computeSizeToShapes() {
    int s[4];
    for (int d = 0; d < 4; ++d) s[d] = _machine_shape.getMidplaneSize(d);
    // With the sides ascending, the loops below need only a <= b <= c <= d to meet each box once,
    // and no box that fits in some orientation is missed.
    std::sort(s, s + 4);
    const int count = _machine_shape.getMidplaneCount();
    sizeToShapes.assign(static_cast<size_t>(count) + 1, {});
    for (int a = 1; a <= s[0]; ++a)
        for (int b = a; b <= s[1]; ++b)
            for (int c = b; c <= s[2]; ++c)
                for (int d = c; d <= s[3]; ++d) {
                    Shape5D shape(a, b, c, d);
                    shape.setMidplaneNodes(_midplane_shape);
                    sizeToShapes[static_cast<size_t>(a * b * c * d)].push_back(shape);
                }
    // A count no box realises takes the shapes of the next larger one.
    for (int n = count - 1; n >= 0; --n)
        if (sizeToShapes[n].empty()) sizeToShapes[n] = sizeToShapes[n + 1];
}

void cmHxMachine::addValidRotationsOf(const Shape5D &shape, std::vector<Shape5D> &shapes) const {
    struct Side {
        int length;
        hxv_connectivity_t conn;
        bool operator<(const Side &o) const {
            return length != o.length ? length < o.length : conn < o.conn;
        }
    };
    Side sides[4];
    for (int d = 0; d < 4; ++d) sides[d] = {shape.getRotateValue(d), shape.getConnectivity(d)};
    // next_permutation visits every order only when it starts from the sorted one. Length and
    // connectivity move as a pair, and equal pairs yield no repeats: lengths 1, 1, 2, 2 with one
    // connectivity give 6 orders, not 24.
    std::sort(sides, sides + 4);
    Shape5D rotation(shape);
    do {
        rotation.setRotateValueABCD(sides[0].length, sides[1].length, sides[2].length,
                                    sides[3].length);
        rotation.setConnABCD(sides[0].conn, sides[1].conn, sides[2].conn, sides[3].conn);
        bool known = std::any_of(shapes.begin(), shapes.end(),
                                 [&](const Shape5D &s) { return s.equalsMidplane(rotation); });
        // In a do-while loop, continue still evaluates the condition, so the next permutation is
        // taken.
        if (known) continue;
        if (rotation.fitsIn(_machine_shape)) {
            shapes.push_back(rotation);
            continue;
        }
        string reason;
        dprintfToBuf(reason, "Shape %s does not fit machine %s.\n",
                     rotation.getMidplaneStr().c_str(), _machine_shape.getMidplaneStr().c_str());
        dprintfx(DBG_DETAIL, "HX: addValidRotationsOf: Shape %s does not fit machine %s.\n",
                 rotation.getMidplaneStr().c_str(), _machine_shape.getMidplaneStr().c_str());
        SchedulingReasons::addReason(reason);
    } while (std::next_permutation(sides, sides + 4));
}

// Higher is better, and A does not count by itself. Where no side equals that of _midplane_shape,
// 2x1x1x3 scores 2 * 1001000 + 3000 - 6 + 999 = 2005993 and 1x1x2x3 scores 1006993, so the first
// is preferred. The midplane count is the same for all rotations of a shape and only separates
// shapes of different size.
int cmHxMachine::rotationScore(const Shape5D &s) const {
    int score = 0;
    for (int x = HXV_DIM_B; x <= HXV_DIM_D; ++x) {
        if (s.getMidplaneSize(x) == _midplane_shape.getMidplaneSize(x)) score += 10000000;
        if (s.getMidplaneSize(x) == 1) score += 1000000;
        score += 1000 * s.getMidplaneSize(x);
    }
    return score - s.getMidplaneCount() + 999;
}

void cmHxMachine::sortShapesByRotationPreference(std::vector<Shape5D> &shapes) const {
    // Shapes with equal scores may come out in any order, as std::sort is not stable.
    std::sort(shapes.begin(), shapes.end(), [this](const Shape5D &l, const Shape5D &r) {
        return rotationScore(l) > rotationScore(r);
    });
}

static std::string maskText(const std::vector<bool> &mask) {
    std::string text;
    for (bool b : mask) text += b ? '1' : '0';
    return text;
}

// The coordinate along the dimension the search starts from.
static int firstMPinMask(hxv_connectivity_t conn, const std::vector<bool> &mask) {
    if (conn != HXV_TORUS && is_contiguous_wrap(mask)) {
        // A run that wraps starts near the end of the mask: for 1001 the loop steps back from 4 to
        // 3, and the path then goes from 3 on to 0.
        int k = static_cast<int>(mask.size());
        while (k > 0 && mask[k - 1]) --k;
        return k;
    }
    for (size_t k = 0; k < mask.size(); ++k)
        if (mask[k]) return static_cast<int>(k);
    return 0;
}

static const cmHxMP *midplaneOf(const cmHxSwitch *sw) {
    return sw != nullptr ? sw->myMP() : nullptr;
}

// The path covers the mask from the start (and, for a torus, closes there).
static bool pathCovers(const std::vector<cmHxCable *> &path, const std::vector<bool> &mask,
                       const cmHxMP *start, hxv_connectivity_t conn,
                       std::vector<cmHxMP *> &mploop) {
    mploop.clear();
    // An empty path never covers, which is why findWiring settles masks of fewer than two
    // midplanes before it searches.
    if (path.empty() || midplaneOf(path.front()->sourceSwitch()) != start) return false;
    if (conn == HXV_TORUS && midplaneOf(path.back()->destinationSwitch()) != start) return false;
    const HXVDimension dim = path.front()->sourceSwitch()->hxSwitchDimension();
    std::vector<bool> reached(mask.size(), false);
    auto reach = [&](const cmHxMP *mp) {
        if (mp == nullptr) return;
        size_t k = static_cast<size_t>(mp->coord(dim));
        // Midplanes outside the mask may be passed through; they are neither counted nor put in
        // mploop, which lists the others in the order they are first reached.
        if (k >= mask.size() || !mask[k] || reached[k]) return;
        reached[k] = true;
        mploop.push_back(const_cast<cmHxMP *>(mp));
    };
    reach(start);
    for (const cmHxCable *cable : path) reach(midplaneOf(cable->destinationSwitch()));
    return reached == mask;
}

int cmHxMachine::findWiring(HXVDimension dim, hxv_connectivity_t conn,
                            const std::vector<bool> &mp_mask, std::vector<cmHxCable *> &solution,
                            std::vector<cmHxMP *> &mploop) const {
    mploop.clear();
    const int first = firstMPinMask(conn, mp_mask);
    int loc[4] = {0, 0, 0, 0};
    loc[dim] = first;
    cmHxMP *start = MP(loc[0], loc[1], loc[2], loc[3]);
    const std::string text = maskText(mp_mask);
    if (start == nullptr) return 1;
    dprintfx(DBG_HALVEX,
             "HX: findWiring(dim=%s, connectivity=%s, mp_mask=\"%s\", first_mp=%s index=%d)\n",
             enum_to_string(dim), enum_to_string(conn), text.c_str(), start->name(), first);
    if (std::count(mp_mask.begin(), mp_mask.end(), true) < 2) {
        mploop.push_back(start);
        return 0;
    }
    // The queue makes the search breadth first, so the first path that covers the mask has the
    // fewest cables possible.
    std::deque<std::vector<cmHxCable *>> queue;
    std::vector<cmHxCable *> path;
    const cmHxSwitch *sw = start->getSwitch(dim);
    for (;;) {
        if (pathCovers(path, mp_mask, start, conn, mploop)) break;
        if (sw != nullptr) {
            // The cables that leave the switch: a switch at the open end of
            // a line has no cable arriving, yet one may leave it.
            for (cmHxCable *next : sw->getSourceCables()) {
                // Using a cable at most once per path keeps paths finite, so the queue runs empty
                // when there is no solution. Skipping cables without a destination keeps sw
                // non-null after each step.
                if (next->destinationSwitch() == nullptr ||
                    std::find(path.begin(), path.end(), next) != path.end())
                    continue;
                queue.push_back(path);
                queue.back().push_back(next);
            }
        }
        if (queue.empty()) {
            dprintfx(DBG_ALWAYS, "HX: findWiring() - no solution for \"%s\"\n", text.c_str());
            mploop.clear();
            return 1;
        }
        path = std::move(queue.front());
        queue.pop_front();
        sw = path.back()->destinationSwitch();
    }
    for (size_t i = 0; i < path.size(); ++i) {
        dprintfx(DBG_HALVEX, "HX:     cable[%d]: %s from=%s to=%s\n", static_cast<int>(i),
                 path[i]->name(), path[i]->name(), path[i]->destination_id.c_str());
        // Cables are appended and solution is not cleared first, so callers pass an empty vector
        // to get this path alone.
        solution.push_back(path[i]);
    }
    return 0;
}

void cmHxMachine::computeSizeToWirings() {
    for (auto &by_conn : _wiring_tables)
        for (auto &by_dim : by_conn) by_dim.clear();
    for (int dim = HXV_DIM_A; dim <= HXV_DIM_D; ++dim) {
        const int n = _machine_shape.getMidplaneSize(dim);
        const int cables =
            static_cast<int>(cableLine(static_cast<HXVDimension>(dim), 0, 0, 0).size());
        for (auto &by_conn : sizeToWirings) by_conn[dim].assign(static_cast<size_t>(n), {});
        // The number of masks doubles with each midplane, so the cap bounds the work on long
        // sides.
        const int bits = std::min(n, MAX_WIRING_SIDE);
        for (int m = 1; m < (1 << bits); ++m) {
            cmHxWiring w;
            w.reserveMPs(n);
            w.reserveCables(cables);
            w.mpMask() = int_to_bit_vector(m, n);
            const int t = w.totalMPs();
            sizeToWirings[HXV_TORUS][dim][t - 1].push_back(w);
            // Masks of one midplane or of the full side are listed under torus only. For a side of
            // 4, torus gets 15 masks and mesh the 10 with two or three midplanes.
            if (t != n && t != 1) sizeToWirings[HXV_MESH][dim][t - 1].push_back(w);
        }
    }
    for (int conn : {HXV_TORUS, HXV_MESH}) {
        for (int dim = HXV_DIM_A; dim <= HXV_DIM_D; ++dim) {
            auto &by_side = sizeToWirings[conn][dim];
            for (size_t k = 0; k < by_side.size(); ++k) {
                std::vector<cmHxWiring> found;
                for (cmHxWiring &w : by_side[k]) {
                    std::vector<cmHxCable *> cables;
                    std::vector<cmHxMP *> mploop;
                    // A mask no path covers has no cables: it is not a way
                    // of wiring a block, so it is not offered.
                    if (findWiring(static_cast<HXVDimension>(dim),
                                   static_cast<hxv_connectivity_t>(conn), w.mpMask(), cables,
                                   mploop) != 0)
                        continue;
                    w.setCables(cables, mploop);
                    dprintfx(DBG_SCHEDULE, "HX: sizeToWirings[%s][%s][%d][%d] = %s\n",
                             enum_to_string(static_cast<hxv_connectivity_t>(conn)),
                             enum_to_string(static_cast<HXVDimension>(dim)), static_cast<int>(k),
                             static_cast<int>(found.size()), w.toString(true).c_str());
                    found.push_back(std::move(w));
                }
                // The wirings kept were moved out of the old list, so it has to be replaced as a
                // whole.
                by_side[k] = std::move(found);
            }
        }
    }
}
