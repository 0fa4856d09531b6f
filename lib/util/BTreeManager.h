// Ordered indexes of reference-counted objects over the B-tree store.
//
// BTreePath is a typed cursor over one BTree. BTreeManager owns a tree, one
// shared cursor over it and a reader/writer lock; it refuses a second entry
// that compares equal to one present, and holds one reference (get_ref and
// rel_ref with a null label) on every object it contains.
//
// Locking: every operation on the shared cursor takes `lock` exclusively,
// look-ups included, because the cursor's position is state. Operations with
// a caller's level, and find_r, take it shared, so several readers may search
// and walk one index at once. The do_ forms, first, next and count take
// nothing: the caller holds `lock` in the mode the sequence needs.
//
// A Watcher, when one is set, is told of every object that enters or leaves
// through the manager (not through tree()), while `lock` is held for write:
// an index beside this one stays exact under the same lock. When two
// managers exchange their contents their watchers exchange theirs.
#pragma once

#include <cstdio>
#include <new>
#include <type_traits>

#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/BTree.h"

template <class O, class K>
class BTreePath : public BT_Path {
public:
    typedef BT_Path::Level Level;

    explicit BTreePath(BTree &t)
        : BT_Path(t), lock(*new Semaphore(1, 0, Semaphore::SEM_DEFAULT)), _lock(&lock) {}
    explicit BTreePath(BTree *t)
        : BT_Path(t), lock(*new Semaphore(1, 0, Semaphore::SEM_DEFAULT)), _lock(&lock) {}
    ~BTreePath() override { delete _lock; }

    O *locate_first() { return static_cast<O *>(BT_Path::locate_first()); }
    O *locate_first(Level &l) { return static_cast<O *>(BT_Path::locate_first(l)); }
    O *locate_last() { return static_cast<O *>(BT_Path::locate_last()); }
    O *locate_last(Level &l) { return static_cast<O *>(BT_Path::locate_last(l)); }
    O *locate_next() { return static_cast<O *>(BT_Path::locate_next()); }
    O *locate_next(Level &l) { return static_cast<O *>(BT_Path::locate_next(l)); }
    O *locate_previous() { return static_cast<O *>(BT_Path::locate_previous()); }
    O *locate_previous(Level &l) { return static_cast<O *>(BT_Path::locate_previous(l)); }
    O *locate_value(const void *value, BT_compare cmp) {
        return static_cast<O *>(BT_Path::locate_value(const_cast<void *>(value), cmp));
    }
    O *locate_value(Level &l, const void *value, BT_compare cmp) {
        return static_cast<O *>(BT_Path::locate_value(l, const_cast<void *>(value), cmp));
    }
    int insert_element(O *obj) { return BT_Path::insert_element(obj); }
    int insert_element(Level &l, O *obj) { return BT_Path::insert_element(l, obj); }
    int delete_element() { return BT_Path::delete_element(); }
    int delete_element(Level &l) { return BT_Path::delete_element(l); }

    Semaphore &lock;  // the cursor's own; the manager does not use it

private:
    Semaphore *_lock;
};

// What do_get does with an absent key is decided by the object's class: a
// class whose index offers do_get specialises this with
//     static O *absent(BTreePath<O, K> &path, BT_Path::Level &level, const K *key);
// called under the caller's lock with the level left where the key belongs.
// btree_get_fatal and btree_get_create below are the two behaviours in use.
template <class O, class K>
struct BTreeGetAbsent;

// An absent key is an internal inconsistency: log it and end through
// zvexcept, whose abort leaves the core image. A signal raised first would
// end the process before zvexcept's report.
[[noreturn]] inline void btree_get_fatal(const char *type_name, const char *key) {
    char msg[100];
    std::snprintf(msg, sizeof msg, "Invalid use of get function for %s %s", type_name, key);
    dprintfx(DBG_ALWAYS, "%s.\n", msg);
    ZVEXCEPT("%s", msg);
}

// An absent key is created: a new object built from the key goes in where the
// key belongs. Like a found one it carries the caller's reference, beside the
// index's own.
template <class O, class K>
O *btree_get_create(BTreePath<O, K> &path, BT_Path::Level &level, const char *type_name,
                    const char *key) {
    O *obj = new (std::nothrow) O(key);
    if (obj == nullptr) {
        char msg[100];
        std::snprintf(msg, sizeof msg, "No storage for creation of %s %s", type_name, key);
        ZVEXCEPT("%s", msg);
    }
    path.insert_element(level, obj);
    obj->get_ref(nullptr);
    obj->get_ref(nullptr);
    return obj;
}

template <class O, class K>
class BTreeManager {
public:
    typedef BT_Path::Level Level;
    typedef void (*Visitor)(O *, void *, void *);

    class Watcher {
    public:
        virtual ~Watcher() = default;
        virtual void entered(O *obj) = 0;
        virtual void left(O *obj) = 0;
        virtual void cleared() = 0;
        // The watched index took other's index's contents, and other's its:
        // take what other kept, and give it this one's. other is a watcher
        // of the same kind.
        virtual void exchanged(Watcher &other) = 0;
    };

    // With a key (BT_order_key), the index is searched only by objects of
    // type O, never by a K of another type.
    explicit BTreeManager(BT_compare cmp, BT_order_key key = nullptr)
        : lock(1, 0, Semaphore::SEM_DEFAULT), Path(&List), List(64, cmp, key) {}
    BTreeManager(const BTreeManager &) = delete;
    BTreeManager &operator=(const BTreeManager &) = delete;

    // 1 when added (with a reference), 0 when the key (or, with a null key,
    // the object) is present already.
    int enqueue(O *obj, const K *key) {
        Hold h(*this, EXCLUSIVE);
        return do_enqueue(obj, key);
    }
    int do_enqueue(O *obj, const K *key) {
        const void *value =
            key != nullptr ? static_cast<const void *>(key) : static_cast<const void *>(obj);
        if (Path.locate_value(value, nullptr) != nullptr) return 0;
        Path.insert_element(obj);
        obj->get_ref(nullptr);
        if (watcher != nullptr) watcher->entered(obj);
        return 1;
    }

    // 1 when an equal entry was removed; the reference released is the one
    // on the object found in the index, which may not be obj itself. Only
    // where the object is its own key: the search compares its argument as
    // a key.
    int dequeue(O *obj) requires std::is_same_v<O, K> {
        Hold h(*this, EXCLUSIVE);
        return do_dequeue(obj);
    }
    int dequeue(const K *key) requires(!std::is_same_v<O, K>) {
        Hold h(*this, EXCLUSIVE);
        return remove(key);
    }
    int do_dequeue(O *obj) requires std::is_same_v<O, K> { return remove(obj); }
    // The entry that is obj itself, found by a walk rather than a search:
    // for an index whose order key of obj may have moved since it entered.
    // 1 when it was there (its reference released).
    int do_dequeue_entry(O *obj) {
        Level level;
        for (O *in = Path.locate_first(level); in != nullptr; in = Path.locate_next(level)) {
            if (in != obj) continue;
            Path.delete_element(level);
            if (watcher != nullptr) watcher->left(obj);
            obj->rel_ref(nullptr);
            return 1;
        }
        return 0;
    }

    // The object with that key, with a reference the caller releases; null
    // when absent.
    O *find(const K *key) {
        Hold h(*this, EXCLUSIVE);
        return do_find(key);
    }
    O *find(Level &level, const K *key) {
        Hold h(*this, SHARED);
        return do_find(level, key);
    }
    O *find_r(const K *key) {
        Level level;
        Hold h(*this, SHARED);
        return do_find(level, key);
    }
    O *do_find(const K *key) { return do_find(Path.getCurrentLevel(), key); }
    O *do_find(Level &level, const K *key) {
        O *obj = Path.locate_value(level, key, nullptr);
        if (obj != nullptr) obj->get_ref(nullptr);
        return obj;
    }

    // As do_find for a key that must be present; the object's class says
    // what an absent one means (BTreeGetAbsent).
    O *do_get(const K *key) { return do_get(Path.getCurrentLevel(), key); }
    O *do_get(Level &level, const K *key) {
        O *obj = do_find(level, key);
        return obj != nullptr ? obj : BTreeGetAbsent<O, K>::absent(Path, level, key);
    }

    // Calls visit (or, without one, print_contents) on every object in
    // order, under the lock; a visitor must not change this index.
    void scan(Visitor visit, void *a, void *b) {
        Hold h(*this, EXCLUSIVE);
        do_scan(visit, a, b);
    }
    void scan(Level &level, Visitor visit, void *a, void *b) {
        Hold h(*this, SHARED);
        do_scan(level, visit, a, b);
    }
    void do_scan(Visitor visit, void *a, void *b) { do_scan(Path.getCurrentLevel(), visit, a, b); }
    void do_scan(Level &level, Visitor visit, void *a, void *b) {
        for (O *obj = Path.locate_first(level); obj != nullptr; obj = Path.locate_next(level)) {
            if (visit != nullptr)
                visit(obj, a, b);
            else
                obj->print_contents();
        }
    }

    // No reference is taken.
    O *first() { return Path.locate_first(); }
    O *first(Level &level) { return Path.locate_first(level); }
    O *next() { return Path.locate_next(); }
    O *next(Level &level) { return Path.locate_next(level); }

    // The index's tree, for a holder of `lock` that walks and changes it
    // through a position of its own. Objects filed this way carry no
    // reference from the index: the caller keeps the count balanced.
    BT_Path &tree() { return Path; }

    // Read without the lock; callers that need it exact hold the lock.
    int count() const { return static_cast<int>(List.count); }

    // Empties the index without releasing the objects' references: the
    // holder releases them first where it owns them.
    void destroy() {
        Hold h(*this, EXCLUSIVE);
        do_destroy();
    }
    void do_destroy() {
        Path.destroy();
        if (watcher != nullptr) watcher->cleared();
    }

    // Exchanges the contents with other's, the index references with them:
    // a few words, whatever the sizes. Both shared cursors are put nowhere;
    // both indexes are watched, or neither. The caller holds both locks for
    // write, or this one and other unshared: an index filled aside (its
    // do_ forms, no lock) takes a shared one's place in one short hold.
    void do_swap(BTreeManager &other) {
        List.swap(other.List);
        Path.forget_position();
        other.Path.forget_position();
        if (watcher != nullptr) watcher->exchanged(*other.watcher);
    }

    // Set once, before the index is shared; null for none.
    void watch(Watcher *w) { watcher = w; }

    Semaphore lock;

private:
    enum Mode { SHARED, EXCLUSIVE };

    // Every lock operation of the index goes through here.
    class Hold {
    public:
        Hold(BTreeManager &m, Mode mode) : sem(m.lock) {
            if (mode == EXCLUSIVE)
                sem.p();
            else
                sem.pr();
        }
        ~Hold() { sem.v(); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        Semaphore &sem;
    };

    int remove(const void *value) {
        O *found = Path.locate_value(value, nullptr);
        if (found == nullptr) return 0;
        Path.delete_element();
        if (watcher != nullptr) watcher->left(found);
        found->rel_ref(nullptr);
        return 1;
    }

    BTreePath<O, K> Path;  // the shared cursor
    BTree List;
    Watcher *watcher = nullptr;
};
