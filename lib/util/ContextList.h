// A serialisable list of contexts of one element type. Per list it settles
// whether it owns its elements (deletes them when they leave), whether it
// holds one counted reference on each, and whether a reader may take an item
// it does not hold yet from the existing objects of the item's class. It
// travels in the stream forms of lib/util/ContextListStream.h.
//
// What the element type supplies: a Context with key() (a new element, given
// back with deallocate), matches(Element *key), enableRoute() and its
// sub_type; optionally a class look-up by key, static Object *locate(Element&),
// that hands the caller a reference.
//
// A list has no lock: the object that holds a shared list guards it.
#pragma once

#include <cstdio>
#include <utility>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/util/ContextListLabel.h"
#include "lib/util/UiList.h"

class ZvStream;

template <class Object>
class ContextList : public Context {
public:
    // Callers hold their own cursors for walks and insertions.
    typedef typename UiList<Object>::cursor_t cursor_t;

    ContextList() : owner(0), locate(0), _refcnt(true) {}
    ~ContextList() override { clearList(); }
    ContextList(const ContextList &) = delete;
    ContextList &operator=(const ContextList &) = delete;

    void notOwner() { owner = 0; }
    void isOwner() { owner = 1; }
    void donotLocate() { locate = 0; }
    void doLocate() { locate = 1; }
    void noReferences() { _refcnt = false; }

    // Appends o (also a null o, which then ends every walk at its place);
    // current is left on the new link.
    void insert_last(Object *o, cursor_t &current) {
        list.insert_last(o, current);
        if (o == nullptr) return;
        actionOnInsert(o);
        if (_refcnt)
            o->get_ref(contextListLabel<Object,
                                        "void ContextList<Object>::insert_last(Object*, "
                                        "typename UiList<Element>::cursor_t&)">());
    }

    // Takes every element out; an owning list deletes them, any other gives
    // back its references. Null links are dropped on the way, so nothing
    // behind one is left holding a reference. An object a reader took from
    // the existing objects of its class belongs to others: even an owning
    // list only gives back its reference.
    void clearList() {
        while (list.size() > 0) {
            Object *obj = list.delete_first();
            if (obj == nullptr) continue;
            actionOnDelete(obj);
            bool shared = forgetShared(obj);
            if (owner && !shared)
                delete obj;
            else if (_refcnt)
                obj->rel_ref(contextListLabel<Object, "void ContextList<Object>::clearList()">());
        }
        list.reset();
    }

    // Takes every element out without deleting any, also in an owning list;
    // references are given back.
    void destroy(cursor_t &current) {
        while (list.size() > 0) {
            Object *obj = list.delete_first();
            if (obj == nullptr) continue;
            actionOnDelete(obj);
            forgetShared(obj);
            if (_refcnt)
                obj->rel_ref(contextListLabel<Object,
                                              "void ContextList<Object>::destroy("
                                              "typename UiList<Element>::cursor_t&)">());
        }
        list.reset();
        current = nullptr;
    }

    // Takes over other's elements with the references they hold; this
    // list's old elements are dropped untouched (callers clear first).
    void transfer(ContextList<Object> &other) {
        list.transfer(other.list);
        shared_elements = std::move(other.shared_elements);
        other.shared_elements.clear();
    }

    using Context::to_vector;
    void to_vector(std::vector<Object *> &v) const {
        v.clear();
        for (UiLink<Object> *l = list.listFirst; l != nullptr && l->elem != nullptr; l = l->next)
            v.push_back(l->elem);
    }

    int size() const { return list.size(); }
    void reset(cursor_t &current) const { current = nullptr; }
    Object *next(cursor_t &current) const {
        if (current == list.listLast) return nullptr;
        current = current == nullptr ? list.listFirst : current->next;
        return current->elem;
    }

    Element *fetch(ZV_Specification s) override {
        switch (s) {
            case ZV_VarContextListOwner:
                return Element::allocate_int(owner);
            case ZV_VarContextListLocate:
                return Element::allocate_int(locate);
            default:
                dprintfx(DBG_ALWAYS | DBG_CATALOG, 34, 8,
                         "%s: 7342-591 %s (%d) not recognized by fetch()\n", dprintf_command(),
                         specification_name(s), static_cast<int>(s));
                return nullptr;
        }
    }
    Element *fetch(const char *name) override { return Context::fetch(name); }

    int insert(ZV_Specification s, Element *el) override {
        switch (s) {
            case ZV_VarContextListOwner:
                owner = el->to_int();
                break;
            case ZV_VarContextListLocate:
                locate = el->to_int();
                break;
            case ZV_VarContextListItems:
                // decode reads the items itself; nothing else may hand them here.
                ZVEXCEPT("%s: %s (%d) reached insert()", dprintf_command(), specification_name(s),
                         static_cast<int>(s));
            default:
                fprintf(
                    stderr, "%s(%d) not recognized by %s\n", specification_name(s),
                    static_cast<int>(s),
                    contextListLabel<
                        Object, "int ContextList<Object>::insert(ZV_Specification, Element*)">());
                dprintfx(DBG_ALWAYS | DBG_CATALOG, 34, 9,
                         "%s: 7342-592 %s (%d) not recognized by insert()\n", dprintf_command(),
                         specification_name(s), static_cast<int>(s));
                break;
        }
        el->deallocate();
        return 1;
    }

    // The stream forms (lib/util/ContextListStream.h).
    int route(NetStream &s) override;
    int encode(NetStream &s) override;
    int decode(ZV_Specification s, NetStream &stream) override;
    int routeFastPath(NetStream &s) override;

    // Hooks after an element was linked in, and after one was unlinked and
    // before it is deleted or released.
    virtual void actionOnInsert(Object *) {}
    virtual void actionOnDelete(Object *) {}
    virtual int encodeFastPath(ZvStream &s);
    virtual int decodeFastPath(ZvStream &s);
    // The fast form for peers below version 200: an item count, no
    // terminator.
    virtual int encodeFastPathToPreTolmar(ZvStream &s);

    int owner;
    int locate;
    bool _refcnt;
    UiList<Object> list;

private:
    int routeSetting(ZvStream &s, ZV_Specification spec, int how, int own);
    int writeItems(ZvStream &s);
    int readItems(ZvStream &s);
    int readFastItem(ZvStream &s, int rr, Element *key, int type, cursor_t &current);
    Object *findTarget(int rr, Element *key) const;
    Object *lookUp(Element *key);

    // Removes one entry of o; whether there was one.
    bool forgetShared(Object *o) {
        for (auto it = shared_elements.begin(); it != shared_elements.end(); ++it) {
            if (*it == o) {
                shared_elements.erase(it);
                return true;
            }
        }
        return false;
    }

    // The elements that readers took from the existing objects of their
    // class, once per link.
    std::vector<Object *> shared_elements;
};

#include "lib/util/ContextListStream.h"
