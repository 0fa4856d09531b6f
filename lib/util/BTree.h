// The B-tree store of object pointers and its search cursor. The tree orders
// its objects by a compare function, never owns them, and keeps every object
// in a leaf; an inner entry carries the smallest object below it, so that
// every compare sees an object that is in the tree.
//
// Compare functions take (object in the tree, searched value) and answer
// negative, zero or positive. The searched value is a key or an object,
// whatever the tree's users agree on.
//
// A cursor position is a level vector, one record per tree level from the
// top. Each walk owns its level vector, so readers that change nothing may
// walk one tree side by side; a change to the tree leaves only the level it
// was made through valid.
#pragma once

#include <compare>
#include <cstdint>
#include <vector>

typedef int (*BT_compare)(void *, void *);
// An order key, compared by its words in turn: three words of 32 bits, not
// one of 64 and one of 32, so that it fills a node entry's room beside its
// count (a node entry stays 32 bytes).
struct BT_Key {
    uint32_t high = 0;
    uint32_t middle = 0;
    uint32_t low = 0;
    friend auto operator<=>(const BT_Key &, const BT_Key &) = default;
};
// A prefix of a tree's order, for trees searched only by objects of their
// own kind: key(a) < key(b) must mean compare(a, b) < 0. The tree keeps each
// object's key beside it, so a search reads an object only where the keys
// are equal, not on every step. Keys are taken on insertion: like the order,
// they must not change while the object is in the tree.
typedef BT_Key (*BT_order_key)(void *);

// One entry of a tree node. A node is an array of `width` entries; its count
// of used entries sits in the entry that points at it (the tree's `top` for
// the root).
struct CList {
    void *data;      // leaf: the object; inner: the smallest object below
    CList *sublist;  // inner: the child node; null in a leaf
    int count;       // used entries of sublist
    BT_Key key;      // data's order key; zero in a tree without one
};
static_assert(sizeof(CList) == 32, "a node entry keeps its key in the room beside its count");

class BTree {
public:
    // A width of at least 4 keeps every node but the top with a sibling.
    BTree(int w, BT_compare cmp, BT_order_key key = nullptr)
        : width(w),
          depth(-1),
          count(0),
          top{},
          new_count(w / 2),
          old_count(w - w / 2),
          compare_values(cmp),
          order_key(key),
          stamp(newStamp()) {}
    ~BTree() { destroy(); }
    BTree(const BTree &) = delete;
    BTree &operator=(const BTree &) = delete;

    // Frees every node; the objects are untouched.
    void destroy();
    // Exchanges every node, object and the order with other's: no node or
    // object is copied. A cursor over either tree must forget its position.
    void swap(BTree &other) noexcept;

    int width;
    int depth;   // levels below the top node; -1 when empty
    long count;  // objects in the tree
    CList top;
    int new_count;  // a full node divides into old_count and new_count entries
    int old_count;
    BT_compare compare_values;
    BT_order_key order_key;  // null: every search step compares objects
    // Taken anew at every insertion, removal, emptying and exchange, from
    // one count for every tree: equal stamps mean the same tree with the
    // same objects in the same order, so a copy of the order stays valid.
    uint64_t stamp;

    static uint64_t newStamp();
};

class BT_Path {
public:
    struct PList {
        CList *lvl_clist;  // the node at this level
        int lvl_count;     // its used entries
        int lvl_id;        // the entry the position goes through
    };
    // Empty while the position is nowhere. In the leaf record, lvl_id -1
    // stands before the tree's first object and lvl_count past its last.
    typedef std::vector<PList> Level;

    explicit BT_Path(BTree *t) : depth(-1), tree(t) {}
    explicit BT_Path(BTree &t) : BT_Path(&t) {}
    virtual ~BT_Path() {}
    BT_Path(const BT_Path &) = delete;
    BT_Path &operator=(const BT_Path &) = delete;

    // The first or last object, or null for an empty tree.
    void *locate_first(Level &l);
    void *locate_last(Level &l);
    // The object after or before the position, or null at the end; the
    // position then stays at that end.
    void *locate_next(Level &l);
    void *locate_previous(Level &l);
    // The first object comparing equal to value, or null. Either way the
    // position then stands on the first object not before value (past the
    // last when there is none). A null cmp means the tree's; with the tree's
    // compare, value is an object of the tree's kind when it has a key.
    void *locate_value(Level &l, void *value, BT_compare cmp);
    // Inserts obj before the object the position stands on (where the last
    // unsuccessful locate_value left it) and stands on obj. -1 when the level
    // describes no position of this tree.
    int insert_element(Level &l, void *obj);
    // Removes the object the position stands on (as after a successful
    // locate_value); the position then stands on its predecessor (before the
    // first object when there is none), so locate_next answers the
    // successor. -1 when it stands on no object.
    int delete_element(Level &l);

    // The same on the path's own position.
    void *locate_first() { return own(locate_first(_current_level)); }
    void *locate_last() { return own(locate_last(_current_level)); }
    void *locate_next() { return own(locate_next(_current_level)); }
    void *locate_previous() { return own(locate_previous(_current_level)); }
    void *locate_value(void *value, BT_compare cmp) {
        return own(locate_value(_current_level, value, cmp));
    }
    int insert_element(void *obj) { return own(insert_element(_current_level, obj)); }
    int delete_element() { return own(delete_element(_current_level)); }

    Level &getCurrentLevel() { return _current_level; }
    // Empties the tree and resets the own position.
    void destroy();
    // Puts the own position nowhere, as after its tree changed through
    // no level of the path (BTree::swap).
    void forget_position() {
        _current_level.clear();
        depth = -1;
    }
    long size() const { return tree->count; }
    BTree *base_tree() const { return tree; }

    int depth;  // levels below the top of the own position; -1 when nowhere
    BTree *tree;

protected:
    Level _current_level;

private:
    template <class R>
    R own(R result) {
        depth = static_cast<int>(_current_level.size()) - 1;
        return result;
    }

    CList *node_entry(const Level &l, int k);
    void descend(Level &l, int k, bool leftmost);
    void sync_path(Level &l);
    void split_insert(Level &l, int k, int pos, const CList &entry, int focus);
    void rebalance(Level &l, int k);
};
