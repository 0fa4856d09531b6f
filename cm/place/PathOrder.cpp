// A path's order kept per thread for the two paths a thread walks (the
// server path and the reservations' one), remade when the tree's stamp moved.
#include "cm/place/PathOrder.h"

#include <array>
#include <cstdint>

#include "cm/machine/cmMachine.h"
#include "lib/util/BTree.h"

namespace {

struct Copy {
    uint64_t stamp = 0;  // the tree's when copied; stamps are never 0
    std::vector<PathMachine> machines;
};

thread_local std::array<Copy, 2> copies;
thread_local size_t next_copy = 0;

}  // namespace

const std::vector<PathMachine> &pathOrder(cm::MachinePath &path) {
    const uint64_t stamp = path.tree().base_tree()->stamp;
    for (const Copy &c : copies)
        if (c.stamp == stamp) return c.machines;
    Copy &c = copies[next_copy];
    next_copy = (next_copy + 1) % copies.size();
    c.stamp = stamp;
    c.machines.clear();
    BT_Path::Level level;
    for (cmMachine *m = path.first(level); m != nullptr; m = path.next(level))
        c.machines.push_back(PathMachine{m, m->index_number, m->name()});
    return c.machines;
}
