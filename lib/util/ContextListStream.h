// The stream forms of ContextList (included by lib/util/ContextList.h):
// - full form (encode/decode): the settings as attributes 5004, 5003, 5002,
//   then 5001 and per routable item its key and the item as an element,
//   ended by the terminator; used when the list is an attribute of another
//   object;
// - fast form: locate, owner and refresh as bare XDR ints, then per item its
//   key, its object type and its own fast form, ended by the terminator;
// - older fast form, for peers below version 200: an item count instead of
//   the terminator.
// The locate setting is left out of the full and the older fast form for
// peers at or below version 99. A reader merges by the refresh value it
// receives: CLEAR_LIST empties the list first; UPDATE_OR_APPEND and
// UPDATE_ONLY read an item into the first element it matches; an item that
// matches none is appended, except under UPDATE_ONLY, where it is read and
// dropped.
//
// Everything a peer sends is checked before use: an item must be created as
// an object of the list's element type, and an item that is not kept is
// deleted.
#pragma once

#include <concepts>

#include "lib/config/Machine.h"
#include "lib/fwork/ZvStream.h"
#include "lib/util/CString.h"

constexpr const char *ENDOFCONTEXTLIST = ".end of context list.";

namespace context_list_detail {

// Peers at or below this version know no locate setting.
constexpr int NO_LOCATE_VERSION = 99;
// Peers below this version read the older fast form.
constexpr int TERMINATOR_VERSION = 200;

inline bool isTerminator(Element *key, ZV_Type t) {
    string text;
    return t == ZV_StringType && strcmpx(key->to_string(text).c_str(), ENDOFCONTEXTLIST) == 0;
}

// Gives back an element read from a stream. A context that nobody took a
// reference on would be lost by deallocate, so it is deleted.
inline void dropReceived(Element *e) {
    if (e == nullptr) return;
    if (e->type() == ZV_ContextType) {
        Context *c = static_cast<Context *>(e);
        if (c->display_ref() == 0) delete c;
        return;
    }
    e->deallocate();
}

inline ZvStream *zvStream(NetStream &s) {
    return dynamic_cast<ZvStream *>(&s);
}

// The settings' value on the wire: 2 sends the list's own, 0 sends 0, any
// other value 1.
inline int wireSetting(int how, int own) {
    return how == 2 ? own : (how != 0 ? 1 : 0);
}

inline void logRouteFailure(ZV_Specification spec, const char *where) {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 33, 2,
             "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
             specification_name(spec), static_cast<long>(spec), where);
}

template <class T>
concept HasClassLookUp = requires(Element &key) {
    { T::locate(key) } -> std::convertible_to<T *>;
};

}  // namespace context_list_detail

template <class Object>
int ContextList<Object>::route(NetStream &s) {
    ZvStream *zs = context_list_detail::zvStream(s);
    if (zs == nullptr || !s.is_decode()) return Context::route(s);
    // A nested list changes the refresh value only while it is read.
    refresh_values saved = zs->refreshRoute();
    int rc = Context::route(s);
    zs->refreshRoute(saved);
    return rc;
}

template <class Object>
int ContextList<Object>::routeSetting(ZvStream &s, ZV_Specification spec, int how, int own) {
    const char *where = contextListLabel<Object, "int ContextList<Object>::encode(ZvStream&)">();
    if (how == 2) {
        if (!route_variable(s, spec)) {
            context_list_detail::logRouteFailure(spec, where);
            return 0;
        }
        dprintfx(DBG_ROUTING, "%s: Routed %s (%ld) in %s\n", dprintf_command(),
                 specification_name(spec), static_cast<long>(spec), where);
        return 1;
    }
    int id = spec;
    if (!s.route(id)) return 0;
    Element *value = Element::allocate_int(context_list_detail::wireSetting(how, own));
    int rc = Element::route(s, value);
    value->deallocate();
    return rc;
}

template <class Object>
int ContextList<Object>::encode(NetStream &stream) {
    ZvStream *zs = context_list_detail::zvStream(stream);
    if (zs == nullptr) return 0;
    ZvStream &s = *zs;
    int peer = Machine::peerVersion();
    int rc = 1;
    if (peer < 0 || peer > context_list_detail::NO_LOCATE_VERSION)
        rc = routeSetting(s, ZV_VarContextListLocate, s.routeListLocate(), locate);
    if (rc) rc = routeSetting(s, ZV_VarContextListOwner, s.routeListOwner(), owner);
    if (rc) {
        int id = ZV_VarContextListRefreshRoute;
        Element *refresh = Element::allocate_int(s.refreshRoute());
        rc = s.route(id) && Element::route(s, refresh);
        refresh->deallocate();
    }
    if (rc) {
        int id = ZV_VarContextListItems;
        rc = s.route(id);
    }
    if (rc) rc = writeItems(s);
    if (rc) {
        Element *end = Element::allocate_string(ENDOFCONTEXTLIST);
        rc = Element::route(s, end);
        end->deallocate();
    }
    return rc;
}

template <class Object>
int ContextList<Object>::writeItems(ZvStream &s) {
    for (UiLink<Object> *l = list.listFirst; l != nullptr && l->elem != nullptr; l = l->next) {
        Object *o = l->elem;
        if (!o->enableRoute()) continue;
        Element *key = o->key();
        int rc = Element::route(s, key);
        if (key != nullptr) key->deallocate();
        if (!rc) return 0;
        o->contextReadLock(&s);
        rc = Element::route(s, o);
        o->contextUnLock(&s);
        if (!rc) return 0;
    }
    return 1;
}

template <class Object>
int ContextList<Object>::decode(ZV_Specification spec, NetStream &stream) {
    ZvStream *zs = context_list_detail::zvStream(stream);
    if (zs == nullptr) return 0;
    ZvStream &s = *zs;
    const char *where =
        contextListLabel<Object, "int ContextList<Object>::decode(ZV_Specification, ZvStream&)">();
    switch (spec) {
        case ZV_VarContextListRefreshRoute: {
            Element *value = nullptr;
            if (!Element::route_decode(s, value)) {
                context_list_detail::logRouteFailure(spec, where);
                return 0;
            }
            int rr = value->to_int();
            context_list_detail::dropReceived(value);
            s.refreshRoute(static_cast<refresh_values>(rr));
            if (rr == CLEAR_LIST) clearList();
            return 1;
        }
        case ZV_VarContextListItems:
            if (readItems(s)) return 1;
            context_list_detail::logRouteFailure(spec, where);
            return 0;
        default: {
            // As Context::decode, but a context element that insert did not keep
            // is not lost: the list keeps none of its attribute elements.
            Element *el = nullptr;
            if (!Element::route_decode(s, el)) {
                context_list_detail::logRouteFailure(spec, where);
                return 0;
            }
            Context *ctx = el->type() == ZV_ContextType ? static_cast<Context *>(el) : nullptr;
            int rc = insert(spec, el);
            if (ctx != nullptr && ctx->display_ref() == 0) delete ctx;
            return rc;
        }
    }
}

template <class Object>
Object *ContextList<Object>::findTarget(int rr, Element *key) const {
    if (rr != UPDATE_OR_APPEND && rr != UPDATE_ONLY) return nullptr;
    for (UiLink<Object> *l = list.listFirst; l != nullptr && l->elem != nullptr; l = l->next)
        if (l->elem->matches(key)) return l->elem;
    return nullptr;
}

// The existing object of the key's class, with a reference for the caller.
template <class Object>
Object *ContextList<Object>::lookUp(Element *key) {
    if constexpr (context_list_detail::HasClassLookUp<Object>)
        return Object::locate(*key);
    else
        return nullptr;
}

template <class Object>
int ContextList<Object>::readItems(ZvStream &s) {
    const char *where =
        contextListLabel<Object, "int ContextList<Object>::decode(ZV_Specification, ZvStream&)">();
    int rr = s.refreshRoute();
    cursor_t current = nullptr;
    Element *key = nullptr;
    if (!Element::route_decode(s, key)) return 0;
    while (key != nullptr) {
        if (context_list_detail::isTerminator(key, key->type())) {
            context_list_detail::dropReceived(key);
            return 1;
        }
        Object *target = findTarget(rr, key);
        Object *located = nullptr;
        if (target == nullptr && rr != UPDATE_ONLY && locate) {
            located = lookUp(key);
            if (located != nullptr) {
                insert_last(located, current);
                shared_elements.push_back(located);
                target = located;
            }
        }
        Element *item = target;
        int rc = Element::route_decode(s, item);
        if (located != nullptr) located->rel_ref(where);
        if (rc && target == nullptr) {
            Object *created = dynamic_cast<Object *>(item);
            if (created == nullptr) {
                dprintfx(DBG_ALWAYS, "%s: An item of type %s (%d) does not belong in %s\n",
                         dprintf_command(), type_to_string(item->sub_type()),
                         static_cast<int>(item->sub_type()), where);
                context_list_detail::dropReceived(item);
                rc = 0;
            } else if (rr == UPDATE_ONLY) {
                delete created;
            } else {
                insert_last(created, current);
            }
        }
        context_list_detail::dropReceived(key);
        if (!rc) return 0;
        key = nullptr;
        if (!Element::route_decode(s, key)) return 0;
    }
    return 1;
}

template <class Object>
int ContextList<Object>::routeFastPath(NetStream &s) {
    ZvStream *zs = context_list_detail::zvStream(s);
    if (zs == nullptr) return 0;
    switch (s.op()) {
        case XDR_ENCODE:
            return encodeFastPath(*zs);
        case XDR_DECODE:
            return decodeFastPath(*zs);
        default:
            return 0;
    }
}

template <class Object>
int ContextList<Object>::encodeFastPath(ZvStream &s) {
    int peer = Machine::peerVersion();
    if (peer >= 0 && peer < context_list_detail::TERMINATOR_VERSION)
        return encodeFastPathToPreTolmar(s);
    int l = context_list_detail::wireSetting(s.routeListLocate(), locate);
    int o = context_list_detail::wireSetting(s.routeListOwner(), owner);
    int r = s.refreshRoute();
    if (!s.route(l) || !s.route(o) || !s.route(r)) return 0;
    for (UiLink<Object> *link = list.listFirst; link != nullptr && link->elem != nullptr;
         link = link->next) {
        Object *item = link->elem;
        if (!item->enableRoute()) continue;
        Element *key = item->key();
        int rc = Element::route(s, key);
        if (key != nullptr) key->deallocate();
        int type = item->sub_type();
        if (!rc || !s.route(type)) return 0;
        item->contextReadLock(&s);
        rc = item->routeFastPath(s);
        item->contextUnLock(&s);
        if (!rc) return 0;
    }
    Element *end = Element::allocate_string(ENDOFCONTEXTLIST);
    int rc = Element::route(s, end);
    end->deallocate();
    return rc;
}

template <class Object>
int ContextList<Object>::encodeFastPathToPreTolmar(ZvStream &s) {
    int peer = Machine::peerVersion();
    if (peer < 0 || peer > context_list_detail::NO_LOCATE_VERSION) {
        int l = context_list_detail::wireSetting(s.routeListLocate(), locate);
        if (!s.route(l)) return 0;
    }
    int o = context_list_detail::wireSetting(s.routeListOwner(), owner);
    int r = s.refreshRoute();
    if (!s.route(o) || !s.route(r)) return 0;
    UiList<Object> routable;
    cursor_t current = nullptr;
    for (UiLink<Object> *link = list.listFirst; link != nullptr && link->elem != nullptr;
         link = link->next)
        if (link->elem->enableRoute()) routable.insert_last(link->elem, current);
    int count = routable.size();
    int rc = s.route(count);
    for (UiLink<Object> *link = routable.listFirst; rc && link != nullptr; link = link->next) {
        Object *item = link->elem;
        Element *key = item->key();
        rc = Element::route(s, key);
        if (key != nullptr) key->deallocate();
        int type = item->sub_type();
        if (rc) rc = s.route(type);
        if (rc) {
            item->contextReadLock(&s);
            rc = item->routeFastPath(s);
            item->contextUnLock(&s);
        }
    }
    return rc;
}

template <class Object>
int ContextList<Object>::decodeFastPath(ZvStream &s) {
    const char *where =
        contextListLabel<Object, "int ContextList<Object>::decodeFastPath(ZvStream&)">();
    int peer = Machine::peerVersion();
    if (peer < 0) peer = ZV_PROTOCOL_VERSION;
    if (!s.route(locate)) {
        s.refreshRoute(UPDATE_OR_APPEND);
        context_list_detail::logRouteFailure(ZV_VarContextListLocate, where);
        return 0;
    }
    if (!s.route(owner)) {
        s.refreshRoute(UPDATE_OR_APPEND);
        context_list_detail::logRouteFailure(ZV_VarContextListOwner, where);
        return 0;
    }
    int rr = UPDATE_OR_APPEND;
    int ok = s.route(rr);
    s.refreshRoute(static_cast<refresh_values>(rr));
    if (rr == CLEAR_LIST) clearList();
    if (!ok) {
        context_list_detail::logRouteFailure(ZV_VarContextListRefreshRoute, where);
        return 0;
    }
    bool counted = peer < context_list_detail::TERMINATOR_VERSION;
    int count = 0;
    if (counted) {
        if (!s.route(count)) {
            context_list_detail::logRouteFailure(ZV_VarContextListItems, where);
            return 0;
        }
        if (count < 1) return 1;
    }
    cursor_t current = nullptr;
    for (int read = 1;; read++) {
        Element *key = nullptr;
        int rc = Element::route_decode(s, key);
        if (rc && context_list_detail::isTerminator(key, key->sub_type())) {
            context_list_detail::dropReceived(key);
            return 1;
        }
        int type = 0;
        if (rc) rc = s.route(type);
        if (rc) rc = readFastItem(s, rr, key, type, current);
        context_list_detail::dropReceived(key);
        if (!rc) {
            context_list_detail::logRouteFailure(ZV_VarContextListItems, where);
            return 0;
        }
        if (counted && read == count) return 1;
    }
}

template <class Object>
int ContextList<Object>::readFastItem(ZvStream &s, int rr, Element *key, int type,
                                      cursor_t &current) {
    const char *where =
        contextListLabel<Object, "int ContextList<Object>::decodeFastPath(ZvStream&)">();
    Object *target = findTarget(rr, key);
    if (target != nullptr) return target->routeFastPath(s);
    if (rr != UPDATE_ONLY && locate) {
        Object *located = lookUp(key);
        if (located != nullptr) {
            insert_last(located, current);
            shared_elements.push_back(located);
            int rc = located->routeFastPath(s);
            located->rel_ref(where);
            return rc;
        }
    }
    // The type comes from the peer: only a known type is handed to the
    // factory, and only an object of the element type is kept.
    Context *made = strcmpx(type_to_string(type), "UNKNOWN") != 0
                        ? Context::allocate_context(static_cast<ZV_Type>(type))
                        : nullptr;
    if (made == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: Cannot create an item of type %s (%d) in %s\n", dprintf_command(),
                 type_to_string(type), type, where);
        return 0;
    }
    Object *created = dynamic_cast<Object *>(made);
    if (created == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: An item of type %s (%d) does not belong in %s\n",
                 dprintf_command(), type_to_string(type), type, where);
        delete made;
        return 0;
    }
    if (!created->routeFastPath(s)) {
        delete created;
        return 0;
    }
    if (rr == UPDATE_ONLY)
        delete created;
    else
        insert_last(created, current);
    return 1;
}
