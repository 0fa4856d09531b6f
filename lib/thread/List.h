// The intrusive list the library keeps an event's waiters in:
// each element carries its own link, and the list knows the link through a
// member pointer. The list does not own its elements.
#pragma once

template <class T>
struct ListLink {
    T *next = nullptr;
    T *previous = nullptr;
};

template <class T>
class List {
public:
    explicit List(ListLink<T> T::*member) : link(member) {}
    List(const List &) = delete;
    List &operator=(const List &) = delete;

    void insert_last(T *e) {
        ListLink<T> &l = e->*link;
        l.next = nullptr;
        l.previous = last;
        if (last != nullptr)
            (last->*link).next = e;
        else
            first = e;
        last = e;
        ++count;
    }

    // The element must be in this list.
    void remove(T *e) {
        ListLink<T> &l = e->*link;
        if (l.previous != nullptr)
            (l.previous->*link).next = l.next;
        else
            first = l.next;
        if (l.next != nullptr)
            (l.next->*link).previous = l.previous;
        else
            last = l.previous;
        l.next = l.previous = nullptr;
        --count;
    }

    // Unlinks and returns the first element; null when the list is empty.
    T *remove_first() {
        T *e = first;
        if (e != nullptr) remove(e);
        return e;
    }

    T *head() const { return first; }
    int size() const { return count; }

    ListLink<T> T::*link;
    T *first = nullptr;
    T *last = nullptr;
    int count = 0;
};
