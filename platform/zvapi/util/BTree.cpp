// The B-tree store: objects in the leaves, each inner entry carrying the
// smallest object of its subtree. A full node divides into old_count and
// new_count entries; a node that falls below a quarter of the width takes
// entries from a sibling or merges with it, so every path stays O(log n).
#include "lib/util/BTree.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace {

CList *new_node(int width) {
    return new CList[width]();
}

void free_subtree(CList *node, int used, int levels_below) {
    if (levels_below > 0)
        for (int i = 0; i < used; ++i)
            free_subtree(node[i].sublist, node[i].count, levels_below - 1);
    delete[] node;
}

void move_entries(CList *to, const CList *from, int n) {
    if (n > 0) std::memmove(to, from, static_cast<size_t>(n) * sizeof(CList));
}

std::atomic<uint64_t> stamps{0};

int min_fill(const BTree *t) {
    return std::max(2, t->width / 4);
}

// How a search compares: by the order keys first when the tree has them
// and the search uses the tree's compare, so that an object is read only
// where its key equals the value's.
struct Search {
    Search(const BTree *t, void *v, BT_compare c)
        : value(v),
          cmp(c != nullptr ? c : t->compare_values),
          keyed(t->order_key != nullptr && cmp == t->compare_values),
          key(keyed ? t->order_key(v) : BT_Key{}) {}
    int compare(const CList &e) const {
        if (keyed && e.key != key) return e.key < key ? -1 : 1;
        return cmp(e.data, value);
    }
    void *value;
    BT_compare cmp;
    bool keyed;
    BT_Key key;
};

// First index of node[0, n) whose object does not sort before the value;
// *rc is the compare result at that index (1 when there is none).
int lower_bound(const CList *node, int n, const Search &s, int *rc) {
    int lo = 0, hi = n;
    *rc = 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int r = s.compare(node[mid]);
        if (r < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
            *rc = r;
        }
    }
    return lo;
}

}  // namespace

uint64_t BTree::newStamp() {
    return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

void BTree::destroy() {
    if (top.sublist != nullptr) free_subtree(top.sublist, top.count, depth);
    top = CList{};
    depth = -1;
    count = 0;
    stamp = newStamp();
}

void BTree::swap(BTree &other) noexcept {
    std::swap(width, other.width);
    std::swap(depth, other.depth);
    std::swap(count, other.count);
    std::swap(top, other.top);
    std::swap(new_count, other.new_count);
    std::swap(old_count, other.old_count);
    std::swap(compare_values, other.compare_values);
    std::swap(order_key, other.order_key);
    stamp = newStamp();
    other.stamp = newStamp();
}

CList *BT_Path::node_entry(const Level &l, int k) {
    return k == 0 ? &tree->top : &l[k - 1].lvl_clist[l[k - 1].lvl_id];
}

// Fills the levels below k along the first or last entries.
void BT_Path::descend(Level &l, int k, bool leftmost) {
    for (int j = k + 1; j <= tree->depth; ++j) {
        const CList &e = l[j - 1].lvl_clist[l[j - 1].lvl_id];
        l[j] = PList{e.sublist, e.count, leftmost ? 0 : e.count - 1};
    }
}

// The entries pointing at the nodes of the path take the path's counts and
// smallest objects; nodes off the path are kept right where they change.
void BT_Path::sync_path(Level &l) {
    for (int k = tree->depth; k >= 0; --k) {
        CList *e = node_entry(l, k);
        e->sublist = l[k].lvl_clist;
        e->count = l[k].lvl_count;
        e->data = l[k].lvl_clist[0].data;
        e->key = l[k].lvl_clist[0].key;
    }
}

void *BT_Path::locate_first(Level &l) {
    if (tree->depth < 0) {
        l.clear();
        return nullptr;
    }
    l.resize(static_cast<size_t>(tree->depth) + 1);
    l[0] = PList{tree->top.sublist, tree->top.count, 0};
    descend(l, 0, true);
    return l.back().lvl_clist[0].data;
}

void *BT_Path::locate_last(Level &l) {
    if (tree->depth < 0) {
        l.clear();
        return nullptr;
    }
    l.resize(static_cast<size_t>(tree->depth) + 1);
    l[0] = PList{tree->top.sublist, tree->top.count, tree->top.count - 1};
    descend(l, 0, false);
    PList &leaf = l.back();
    return leaf.lvl_clist[leaf.lvl_id].data;
}

void *BT_Path::locate_next(Level &l) {
    if (l.empty() || static_cast<int>(l.size()) != tree->depth + 1) return nullptr;
    PList &leaf = l.back();
    if (leaf.lvl_id + 1 < leaf.lvl_count) return leaf.lvl_clist[++leaf.lvl_id].data;
    for (int k = tree->depth - 1; k >= 0; --k) {
        if (l[k].lvl_id + 1 < l[k].lvl_count) {
            ++l[k].lvl_id;
            descend(l, k, true);
            return l.back().lvl_clist[0].data;
        }
    }
    leaf.lvl_id = leaf.lvl_count;
    return nullptr;
}

void *BT_Path::locate_previous(Level &l) {
    if (l.empty() || static_cast<int>(l.size()) != tree->depth + 1) return nullptr;
    PList &leaf = l.back();
    if (leaf.lvl_id > 0) return leaf.lvl_clist[--leaf.lvl_id].data;
    for (int k = tree->depth - 1; k >= 0; --k) {
        if (l[k].lvl_id > 0) {
            --l[k].lvl_id;
            descend(l, k, false);
            PList &last = l.back();
            return last.lvl_clist[last.lvl_id].data;
        }
    }
    leaf.lvl_id = -1;
    return nullptr;
}

void *BT_Path::locate_value(Level &l, void *value, BT_compare cmp) {
    if (tree->depth < 0) {
        l.clear();
        return nullptr;
    }
    const Search search(tree, value, cmp);
    l.resize(static_cast<size_t>(tree->depth) + 1);
    CList *node = tree->top.sublist;
    int n = tree->top.count;
    int rc;
    // Down through the last entry whose smallest object sorts before value:
    // the first object not before value is in its subtree or starts the next.
    for (int k = 0; k < tree->depth; ++k) {
        int i = lower_bound(node, n, search, &rc);
        if (i > 0) --i;
        l[k] = PList{node, n, i};
        n = node[i].count;
        node = node[i].sublist;
    }
    int j = lower_bound(node, n, search, &rc);
    l[tree->depth] = PList{node, n, j};
    if (j < n) return rc == 0 ? node[j].data : nullptr;
    // Past this leaf: the first object not before value starts the next one.
    void *next = locate_next(l);
    return next != nullptr && search.cmp(next, value) == 0 ? next : nullptr;
}

int BT_Path::insert_element(Level &l, void *obj) {
    const BT_Key key = tree->order_key != nullptr ? tree->order_key(obj) : BT_Key{};
    if (tree->depth < 0) {
        CList *root = new_node(tree->width);
        root[0] = CList{obj, nullptr, 0, key};
        tree->top = CList{obj, root, 1, key};
        tree->depth = 0;
        tree->count = 1;
        tree->stamp = BTree::newStamp();
        l.assign(1, PList{root, 1, 0});
        return 0;
    }
    if (static_cast<int>(l.size()) != tree->depth + 1) return -1;
    const PList &leaf = l.back();
    int pos = std::max(leaf.lvl_id, 0);
    if (pos > leaf.lvl_count) return -1;
    split_insert(l, tree->depth, pos, CList{obj, nullptr, 0, key}, pos);
    ++tree->count;
    tree->stamp = BTree::newStamp();
    sync_path(l);
    return 0;
}

// Puts entry at index pos of the node at level k, dividing the node when it
// is full; level k then stands on index focus of the (undivided) sequence.
void BT_Path::split_insert(Level &l, int k, int pos, const CList &entry, int focus) {
    CList *node = l[k].lvl_clist;
    int n = l[k].lvl_count;
    if (n < tree->width) {
        move_entries(node + pos + 1, node + pos, n - pos);
        node[pos] = entry;
        l[k] = PList{node, n + 1, focus};
        return;
    }
    CList *right = new_node(tree->width);
    int ln = tree->old_count, rn = n - tree->old_count;
    move_entries(right, node + ln, rn);
    std::fill(node + ln, node + n, CList{});
    if (pos <= ln) {
        move_entries(node + pos + 1, node + pos, ln - pos);
        node[pos] = entry;
        ++ln;
    } else {
        int rp = pos - ln;
        move_entries(right + rp + 1, right + rp, rn - rp);
        right[rp] = entry;
        ++rn;
    }
    bool in_right = focus >= ln;
    CList right_entry{right[0].data, right, rn, right[0].key};
    l[k] = in_right ? PList{right, rn, focus - ln} : PList{node, ln, focus};
    if (k == 0) {
        CList *root = new_node(tree->width);
        root[0] = CList{node[0].data, node, ln, node[0].key};
        root[1] = right_entry;
        tree->top = CList{root[0].data, root, 2, root[0].key};
        ++tree->depth;
        l.insert(l.begin(), PList{root, 2, in_right ? 1 : 0});
        return;
    }
    PList &parent = l[k - 1];
    int pid = parent.lvl_id;
    parent.lvl_clist[pid].count = ln;
    parent.lvl_clist[pid].data = node[0].data;
    parent.lvl_clist[pid].key = node[0].key;
    split_insert(l, k - 1, pid + 1, right_entry, in_right ? pid + 1 : pid);
}

int BT_Path::delete_element(Level &l) {
    if (tree->depth < 0 || static_cast<int>(l.size()) != tree->depth + 1) return -1;
    PList &leaf = l.back();
    int j = leaf.lvl_id;
    if (j < 0 || j >= leaf.lvl_count) return -1;
    move_entries(leaf.lvl_clist + j, leaf.lvl_clist + j + 1, leaf.lvl_count - j - 1);
    --leaf.lvl_count;
    leaf.lvl_clist[leaf.lvl_count] = CList{};
    leaf.lvl_id = j - 1;
    --tree->count;
    tree->stamp = BTree::newStamp();
    rebalance(l, tree->depth);
    if (tree->depth < 0) return 0;
    sync_path(l);
    if (l.back().lvl_id < 0) locate_previous(l);  // onto the predecessor in an earlier leaf
    return 0;
}

// Restores the fill of the path's node at level k after it lost an entry,
// moving up while merges take entries from the parents. The path keeps
// standing on the same place.
void BT_Path::rebalance(Level &l, int k) {
    for (;; --k) {
        if (k == 0) {
            if (tree->depth == 0) {
                if (l[0].lvl_count == 0) {
                    delete[] l[0].lvl_clist;
                    tree->top = CList{};
                    tree->depth = -1;
                    l.clear();
                }
            } else if (l[0].lvl_count == 1) {
                delete[] l[0].lvl_clist;  // its one child becomes the top node
                l.erase(l.begin());
                --tree->depth;
            }
            return;
        }
        PList &cur = l[k];
        if (cur.lvl_count >= min_fill(tree)) return;
        PList &parent = l[k - 1];
        bool left_sibling = parent.lvl_id > 0;
        int xi = left_sibling ? parent.lvl_id - 1 : parent.lvl_id;  // the left one of the pair
        CList &xe = parent.lvl_clist[xi];
        CList &ye = parent.lvl_clist[xi + 1];
        CList *x = xe.sublist, *y = ye.sublist;
        int xn = left_sibling ? xe.count : cur.lvl_count;
        int yn = left_sibling ? cur.lvl_count : ye.count;
        int f = cur.lvl_id;
        if (xn + yn <= tree->width) {
            move_entries(x + xn, y, yn);
            delete[] y;
            move_entries(&ye, &ye + 1, parent.lvl_count - xi - 2);
            --parent.lvl_count;
            parent.lvl_clist[parent.lvl_count] = CList{};
            xe.count = xn + yn;
            xe.data = x[0].data;
            xe.key = x[0].key;
            cur = PList{x, xn + yn, left_sibling ? xn + f : f};
            parent.lvl_id = xi;
            continue;
        }
        // Too many for one node: share them out, the underfull one gaining.
        int nx = (xn + yn) / 2, ny = xn + yn - nx;
        if (nx < xn) {
            move_entries(y + (xn - nx), y, yn);
            move_entries(y, x + nx, xn - nx);
            std::fill(x + nx, x + xn, CList{});
        } else {
            move_entries(x + xn, y, nx - xn);
            move_entries(y, y + (nx - xn), ny);
            std::fill(y + ny, y + yn, CList{});
        }
        xe.count = nx;
        xe.data = x[0].data;
        xe.key = x[0].key;
        ye.count = ny;
        ye.data = y[0].data;
        ye.key = y[0].key;
        cur = left_sibling ? PList{y, ny, f + (xn - nx)} : PList{x, nx, f};
        return;
    }
}

void BT_Path::destroy() {
    tree->destroy();
    forget_position();
}
