// Doubly linked list of element pointers. The list owns only its links, never
// the elements. Besides its own cursor, every walking, inserting and deleting
// operation takes a cursor held by the caller, so that several walks can run
// over one list and a walk can delete the element it stands on and go on.
// A null element reads as the end of the list for every walk.
//
// The list takes no locks: the owner of a shared list serialises access.
#pragma once

template <class T>
class UiLink {
public:
    explicit UiLink(T *e) : next(nullptr), previous(nullptr), elem(e) {}
    ~UiLink() {}

    UiLink<T> *next;
    UiLink<T> *previous;
    T *elem;
};

template <class T>
class UiListIterator {
public:
    explicit UiListIterator(UiLink<T> *node) : _node(node) {}

    UiListIterator<T> &operator++() {
        if (_node != nullptr) _node = _node->next;
        return *this;
    }
    T *operator*() const { return _node->elem; }
    bool operator==(const UiListIterator<T> &o) const { return _node == o._node; }
    bool operator!=(const UiListIterator<T> &o) const { return _node != o._node; }

private:
    UiLink<T> *_node;  // null past the last link
};

template <class T>
class UiList {
public:
    // A cursor is null before the first link, otherwise on a link.
    typedef UiLink<T> *cursor_t;

    UiList() : listFirst(nullptr), listLast(nullptr), count(0), _cur(nullptr) {}
    virtual ~UiList() { destroy(_cur); }
    UiList(const UiList<T> &) = delete;
    UiList<T> &operator=(const UiList<T> &) = delete;

    int size() const { return count; }
    T *first() const { return listFirst != nullptr ? listFirst->elem : nullptr; }
    T *last() const { return listLast != nullptr ? listLast->elem : nullptr; }
    T *curr(cursor_t &c) const { return c != nullptr ? c->elem : nullptr; }

    void reset() { reset(get_cur()); }
    void reset(cursor_t &c) { c = nullptr; }

    T *next() { return next(get_cur()); }
    T *next(cursor_t &c) {
        if (c == listLast) return nullptr;  // also the empty list
        c = c == nullptr ? listFirst : c->next;
        return c->elem;
    }

    void insert_first(T *e) { insert_first(e, get_cur()); }
    void insert_first(T *e, cursor_t &c) {
        UiLink<T> *l = new UiLink<T>(e);
        l->next = listFirst;
        if (listFirst != nullptr)
            listFirst->previous = l;
        else
            listLast = l;
        listFirst = l;
        ++count;
        c = l;
    }

    void insert_last(T *e) { insert_last(e, get_cur()); }
    void insert_last(T *e, cursor_t &c) {
        UiLink<T> *l = new UiLink<T>(e);
        l->previous = listLast;
        if (listLast != nullptr)
            listLast->next = l;
        else
            listFirst = l;
        listLast = l;
        ++count;
        c = l;
    }

    // In the middle of the list the cursor stays on the link it stood on.
    void insert_before(T *e, cursor_t &c) {
        if (c == nullptr) {
            insert_last(e, c);
            return;
        }
        if (c == listFirst) {
            insert_first(e, c);
            return;
        }
        UiLink<T> *l = new UiLink<T>(e);
        l->previous = c->previous;
        l->next = c;
        c->previous->next = l;
        c->previous = l;
        ++count;
    }

    // Splices o's links in front of this list's; o is left empty. Neither
    // cursor moves, so o's cursor must be reset before o is walked again.
    void insert_first(UiList<T> &o) {
        if (o.count == 0) return;
        o.listLast->next = listFirst;
        if (listFirst != nullptr)
            listFirst->previous = o.listLast;
        else
            listLast = o.listLast;
        listFirst = o.listFirst;
        count += o.count;
        o.listFirst = o.listLast = nullptr;
        o.count = 0;
    }

    // Splices o's links behind this list's; o is left empty.
    UiList<T> &operator+=(UiList<T> &o) {
        if (o.count == 0) return *this;
        o.listFirst->previous = listLast;
        if (listLast != nullptr)
            listLast->next = o.listFirst;
        else
            listFirst = o.listFirst;
        listLast = o.listLast;
        count += o.count;
        o.listFirst = o.listLast = nullptr;
        o.count = 0;
        return *this;
    }

    // Drops this list's links and takes o's links and cursor position.
    void transfer(UiList<T> &o) {
        destroy(get_cur());
        listFirst = o.listFirst;
        listLast = o.listLast;
        count = o.count;
        get_cur() = o.get_cur();
        o.listFirst = o.listLast = nullptr;
        o.count = 0;
        o.reset(o.get_cur());
    }

    T *delete_first() {
        UiLink<T> *l = listFirst;
        if (l == nullptr) return nullptr;
        listFirst = l->next;
        if (listFirst != nullptr)
            listFirst->previous = nullptr;
        else
            listLast = nullptr;
        --count;
        T *e = l->elem;
        delete l;
        return e;
    }

    T *delete_last() {
        UiLink<T> *l = listLast;
        if (l == nullptr) return nullptr;
        listLast = l->previous;
        if (listLast != nullptr)
            listLast->next = nullptr;
        else
            listFirst = nullptr;
        --count;
        T *e = l->elem;
        delete l;
        return e;
    }

    // Removes the link under the cursor and steps the cursor back, so that
    // the following next answers the element after the removed one.
    void delete_next() { delete_next(get_cur()); }
    void delete_next(cursor_t &c) {
        if (c == nullptr) return;
        if (c == listFirst) {
            delete_first();
            c = nullptr;
            return;
        }
        if (c == listLast) {
            delete_last();
            c = listLast;
            return;
        }
        UiLink<T> *l = c;
        l->previous->next = l->next;
        l->next->previous = l->previous;
        c = l->previous;
        --count;
        delete l;
    }

    // Removes the first occurrence of e (by identity).
    T *delete_elem(T *e) { return delete_elem(e, get_cur()); }
    T *delete_elem(T *e, cursor_t &c) {
        reset(c);
        for (T *x = next(c); x != nullptr; x = next(c)) {
            if (x == e) {
                delete_next(c);
                return e;
            }
        }
        return nullptr;
    }

    // Frees the links; the elements are untouched.
    void destroy() { destroy(get_cur()); }
    void destroy(cursor_t &c) {
        while (count > 0) delete_first();
        listFirst = listLast = nullptr;
        count = 0;
        c = nullptr;
    }

    UiListIterator<T> begin() const { return UiListIterator<T>(listFirst); }
    UiListIterator<T> end() const { return UiListIterator<T>(nullptr); }

    // Calls f with each element in order; answers the number of calls.
    template <class F>
    int traverse(F &f) const {
        int calls = 0;
        for (UiLink<T> *l = listFirst; l != nullptr && l->elem != nullptr; l = l->next) {
            f(l->elem);
            ++calls;
        }
        return calls;
    }

    UiLink<T> *listFirst;
    UiLink<T> *listLast;
    int count;

protected:
    // The cursor that the forms without a cursor argument use.
    virtual cursor_t &get_cur() { return _cur; }

private:
    cursor_t _cur;
};
