// The stream forms of AttributedSetX (included by lib/util/AttributedSet.h):
// - full form (encode/decode): the attributes 2003 (locate) and 2002
//   (refresh), each with an integer element, then 2001 and per routable
//   object its key element, the object and its attribute record, each as an
//   element, ended by the string element ".end of attributed list.";
// - fast form: locate and refresh as bare XDR ints, then per routable object
//   its key element, its object type (XDR int), the object's and the
//   attribute's own fast forms, ended by the same string element.
// A reader merges by the refresh value it receives: CLEAR_LIST empties the
// set first; UPDATE_OR_APPEND and UPDATE_ONLY read an item into the object
// held under its key text; an item held by no entry is appended, except
// under UPDATE_ONLY, where it is read into a scratch object and dropped.
//
// What a peer sends is bounded before anything is made for it: a key must be
// a text of at most ASX_MAX_KEY_LENGTH bytes, a set may bring at most
// ASX_MAX_ITEMS items, a setting must be an integer element, an object must
// be of its target's type. A refused set fails the read with its line.
//
// What the object type supplies: key() (a new element, given back with
// deallocate); optionally a default constructor (for the scratch object of
// UPDATE_ONLY; without one such an item fails the read), matches(Element *key),
// enableRoute(), and the class look-ups static O *locate(Element &) and
// static O *allocate(Element &), each handing the caller a reference. A type
// whose key is a text may give the look-ups by that text (locate(const char
// *), allocate(const char *)) and the text itself (keyText()), which spare a
// reader an element and copies an item, and a hint static void
// prefetch_name(const char *) that the fast form's reader gives a key's text
// as soon as it is read, before the item's type and entry; a hint that
// gives the text's hash (size_t) with a static O *locate(const char *,
// size_t) has the look-up take that hash for the very text hinted, and with
// static bool lookupTraced() and static O *locateQuietly(const char *,
// size_t) a reader that lookupTraced tells no (asked once a set) looks up
// quietly, writing no line, and files the reference it gets. Where
// both the object and the attribute type also tell the length of a fast form held
// in place (static int fastFormLength(const char *at, unsigned int held),
// -1 when the held bytes do not show it whole), the reader looks past the
// item it reads, without consuming, for the next item's key and gives the
// hint that text before the item is filed, and a type's static void
// prefetch_slot(std::string_view) the key of the item after that, which
// readies what the next hint reads (a set's first two keys are told so
// before its first item); a slot hint that gives the key's hash (size_t),
// with static size_t prefetch_name(const char *, size_t), spares the next
// hint hashing that key again. What it looks at is never read from there, so a
// look that finds nothing changes nothing but the timing.
#pragma once

#include <concepts>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "lib/fwork/Debug.h"
#include "lib/fwork/HeldAhead.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/util/AttributedSet.h"
#include "lib/util/CString.h"

constexpr const char *ENDOFATTRIBUTEDSETX = ".end of attributed list.";

// The most items one received set may bring.
constexpr int ASX_MAX_ITEMS = 65536;
// The longest key text a received item may have.
constexpr unsigned int ASX_MAX_KEY_LENGTH = 1024;

namespace asx_detail {

template <class O>
concept HasEnableRoute = requires(O *o) {
    { o->enableRoute() } -> std::convertible_to<int>;
};
template <class O>
concept HasMatches = requires(O *o, Element *key) {
    { o->matches(key) } -> std::convertible_to<int>;
};
template <class O>
concept HasLocate = requires(Element &key) {
    { O::locate(key) } -> std::convertible_to<O *>;
};
template <class O>
concept HasAllocate = requires(Element &key) {
    { O::allocate(key) } -> std::convertible_to<O *>;
};
template <class O>
concept HasTextLookups = requires(const char *text) {
    { O::locate(text) } -> std::convertible_to<O *>;
    { O::allocate(text) } -> std::convertible_to<O *>;
};

template <class O>
concept HasPrefetch = requires(const char *text) {
    O::prefetch_name(text);
};
template <class O>
concept HasPrefetchSlot = requires(std::string_view text) {
    O::prefetch_slot(text);
};
// A hint that gives the key's hash, and a look-up that takes it.
template <class O>
concept HasHashedLocate = requires(const char *text, size_t hash) {
    { O::prefetch_name(text) } -> std::convertible_to<size_t>;
    { O::locate(text, hash) } -> std::convertible_to<O *>;
};

// A look-up by hash that writes no line, and the question whether the
// traced one would write any.
template <class O>
concept HasQuietLocate = HasHashedLocate<O> && requires(const char *text, size_t hash) {
    { O::lookupTraced() } -> std::convertible_to<bool>;
    { O::locateQuietly(text, hash) } -> std::convertible_to<O *>;
};

// Whether a reader's look-ups of one set may go without a line, asked once
// a set: the reader then takes over the reference each look-up gives.
template <class O>
bool quietLookups(int locate) {
    if constexpr (HasQuietLocate<O>)
        return locate && !O::lookupTraced();
    else
        return false;
}

// A slot hint that gives the key's hash, and a hint that takes it.
template <class O>
concept HasHashedSlot = HasHashedLocate<O> &&
    requires(std::string_view key, const char *text, size_t hash) {
    { O::prefetch_slot(key) } -> std::convertible_to<size_t>;
    { O::prefetch_name(text, hash) } -> std::convertible_to<size_t>;
};

// A key's hash as the hint gave it, for the look-up; known only where the
// type has HasHashedLocate and the hint was given this very text.
struct KeyHash {
    size_t hash = 0;
    bool known = false;
};

// Starts fetching what the look-up of a key just read will need, so that
// the fetch runs while the item's type and the set's own entry are read.
template <class O>
KeyHash prefetch(int locate, const char *text) {
    if constexpr (HasHashedLocate<O>) {
        if (locate) return {O::prefetch_name(text), true};
    } else if constexpr (HasPrefetch<O>) {
        if (locate) O::prefetch_name(text);
    }
    return {};
}

template <class T>
concept HasFastFormLength = requires(const char *at, unsigned int held) {
    { T::fastFormLength(at, held) } -> std::convertible_to<int>;
};

// The longest key a look ahead hints; a longer one is hinted once read.
constexpr unsigned int ASX_HINT_KEY_LENGTH = 255;
// The bytes a look ahead asks the stream to hold: the object's and the
// attribute's fast forms, the next key, the item after it and its key.
constexpr unsigned int ASX_LOOK_AHEAD = 128;

inline unsigned int wordAt(const char *at) {
    unsigned char b[4];
    std::memcpy(b, at, sizeof b);
    return static_cast<unsigned int>(b[0]) << 24 | static_cast<unsigned int>(b[1]) << 16 |
           static_cast<unsigned int>(b[2]) << 8 | b[3];
}

// The key the held bytes at `at` begin with, where its text lies in them;
// empty when they do not hold it whole, it is empty, longer than a hint
// takes or the end marker. `after` becomes the offset of the bytes that
// follow the key's padded text.
inline std::string_view keyAt(const char *at, unsigned int held, unsigned int &after) {
    if (held < 8 || wordAt(at) != static_cast<unsigned int>(ZV_StringType)) return {};
    const unsigned int n = wordAt(at + 4);
    if (n == 0 || n > ASX_HINT_KEY_LENGTH || n > held - 8) return {};
    const std::string_view key(at + 8, n);
    if (key == ENDOFATTRIBUTEDSETX) return {};
    after = 8 + (n + 3) / 4 * 4;
    return key;
}

// The key of the item whose object's fast form the held bytes at `at`
// begin with, as keyAt finds it past the object's and attribute's fast
// forms; `after` as keyAt's, from `at`.
template <class O, class A>
std::string_view keyPast(const char *at, unsigned int held, unsigned int &after) {
    const int o = O::fastFormLength(at, held);
    if (o < 0) return {};
    const int a = A::fastFormLength(at + o, held - static_cast<unsigned int>(o));
    if (a < 0) return {};
    const unsigned int k = static_cast<unsigned int>(o) + static_cast<unsigned int>(a);
    unsigned int past = 0;
    const std::string_view key = keyAt(at + k, held - k, past);
    after = k + past;
    return key;
}

// The key a look ahead last told the slot hint, copied, with the hash the
// hint gave (length 0: none yet). The next look ahead that finds that very
// text next gives its hint that hash instead of hashing the text again; a
// key told earlier still has its own text's hash, so a stale one is no
// fault.
struct SlotTold {
    char text[ASX_HINT_KEY_LENGTH + 1];
    size_t length = 0;
    size_t hash = 0;
};

template <class O>
void tellSlot(std::string_view key, SlotTold *told) {
    if constexpr (HasHashedSlot<O>) {
        const size_t h = O::prefetch_slot(key);
        if (told == nullptr) return;
        std::memcpy(told->text, key.data(), key.size());
        told->length = key.size();
        told->hash = h;
    } else {
        O::prefetch_slot(key);
    }
}

// The two keys a look ahead told, in the stream's order: next (hintNext's
// copied into its buffer, with the hash its hint gave) and the one after it
// (where it lay in the held bytes); either empty when not told.
struct KeysAhead {
    std::string_view next;
    KeyHash nextHash;
    std::string_view after;
};

// With the stream after an item's type, gives the hint the next item's key
// as that key lies in the held bytes, copied into next, and the slot hint
// the key of the item after it, so that the slot is in the cache when the
// next item's hint reads it. Consumes nothing and logs nothing; the keys
// are read and checked again in their turn.
template <class O, class A>
KeysAhead hintNext(ZvStream &s, char (&next)[ASX_HINT_KEY_LENGTH + 1], SlotTold *told = nullptr) {
    KeysAhead keys;
    if constexpr (HasPrefetch<O> && HasFastFormLength<O> && HasFastFormLength<A>) {
        const unsigned int held = ASX_LOOK_AHEAD;
        const char *at = heldAhead(s, held);
        if (at == nullptr) return keys;
        unsigned int past = 0;
        const std::string_view key = keyPast<O, A>(at, held, past);
        if (key.empty()) return keys;
        std::memcpy(next, key.data(), key.size());
        next[key.size()] = '\0';
        if constexpr (HasHashedSlot<O>) {
            if (told != nullptr && key == std::string_view(told->text, told->length))
                keys.nextHash = {O::prefetch_name(next, told->hash), true};
            else
                keys.nextHash = prefetch<O>(1, next);
        } else {
            keys.nextHash = prefetch<O>(1, next);
        }
        keys.next = std::string_view(next, key.size());
        // The item after: its key past its type's word.
        if constexpr (HasPrefetchSlot<O>) {
            unsigned int rest = 0;
            if (past + 4 <= held) keys.after = keyPast<O, A>(at + past + 4, held - past - 4, rest);
            if (!keys.after.empty()) tellSlot<O>(keys.after, told);
        }
    } else {
        (void)s;
        (void)next;
        (void)told;
    }
    return keys;
}

// With the stream before a set's first key, gives the slot hint that key
// and the key of the item after it, which no item before them tells.
// Consumes nothing and logs nothing.
template <class O, class A>
KeysAhead hintFirst(ZvStream &s, SlotTold *told = nullptr) {
    KeysAhead keys;
    if constexpr (HasPrefetchSlot<O> && HasFastFormLength<O> && HasFastFormLength<A>) {
        const unsigned int held = ASX_LOOK_AHEAD;
        const char *at = heldAhead(s, held);
        if (at == nullptr) return keys;
        unsigned int past = 0;
        keys.next = keyAt(at, held, past);
        if (keys.next.empty()) return keys;
        O::prefetch_slot(keys.next);
        unsigned int rest = 0;
        if (past + 4 <= held) keys.after = keyPast<O, A>(at + past + 4, held - past - 4, rest);
        if (!keys.after.empty()) tellSlot<O>(keys.after, told);
    } else {
        (void)s;
        (void)told;
    }
    return keys;
}

template <class O>
int routable(O *o) {
    if constexpr (HasEnableRoute<O>)
        return o->enableRoute();
    else
        return 1;
}

template <class O>
int matches(O *o, Element *key) {
    if constexpr (HasMatches<O>)
        return o->matches(key);
    else
        return 0;
}

// The object the key names, referenced for the caller; null for none.
template <class O>
O *obtain(int locate, Element &key) {
    if (locate) {
        if constexpr (HasLocate<O>) return O::locate(key);
    } else {
        if constexpr (HasAllocate<O>) return O::allocate(key);
    }
    return nullptr;
}

// The object the key text names, as obtain does for the text's element;
// the look-up takes the text's hash where it is known.
template <class O>
O *obtain(int locate, const char *text, KeyHash hash = {}) {
    if constexpr (HasHashedLocate<O>)
        if (locate && hash.known) return O::locate(text, hash.hash);
    if constexpr (HasTextLookups<O>) {
        return locate ? O::locate(text) : O::allocate(text);
    } else {
        StringElement key(text);
        return obtain<O>(locate, key);
    }
}

// A key as the sender writes it: the text type, then the text. Everything is
// checked before the text is read, onto the stack. 1 read; 0 on a failed read
// (refused keys are logged here, under prefix).
inline int readKey(ZvStream &s, const char *prefix, char (&text)[ASX_MAX_KEY_LENGTH + 1]) {
    int type = 0;
    if (!s.route(type)) return 0;
    if (type != ZV_StringType) {
        dprintfx(DBG_ALWAYS, "%s: Refusing a key of type %s (%d)\n", prefix, type_to_string(type),
                 type);
        return 0;
    }
    // The length word as an unsigned one: the same bytes, read inline.
    int length = 0;
    if (!s.route(length)) return 0;
    const unsigned int n = static_cast<unsigned int>(length);
    if (n > ASX_MAX_KEY_LENGTH) {
        dprintfx(DBG_ALWAYS, "%s: Refusing a key of %u bytes (limit %u)\n", prefix, n,
                 ASX_MAX_KEY_LENGTH);
        return 0;
    }
    unsigned int pad = (4 - n % 4) % 4;
    if (const char *held = s.heldBytes(n + pad)) {
        // The text with its padding lies in the held bytes: no XDR call.
        std::memcpy(text, held, n);
        s.takeHeld(n + pad);
    } else {
        char padding[4];
        if ((n > 0 && !XDR_GETBYTES(s.xdrs(), text, n)) ||
            (pad > 0 && !XDR_GETBYTES(s.xdrs(), padding, pad)))
            return 0;
    }
    text[n] = '\0';
    if (std::memchr(text, '\0', n) != nullptr) {
        dprintfx(DBG_ALWAYS, "%s: Refusing a key with a NUL byte\n", prefix);
        return 0;
    }
    return 1;
}

inline int readIntSetting(ZvStream &s, int &value) {
    int type = 0;
    return s.route(type) && type == ZV_IntegerType && s.route(value);
}

inline int writeIntSetting(ZvStream &s, ZV_Specification spec, int value) {
    int id = spec;
    Element *e = Element::allocate_int(value);
    int rc = s.route(id) && Element::route(s, e);
    e->deallocate();
    return rc;
}

inline int writeEnd(ZvStream &s) {
    Element *end = Element::allocate_string(ENDOFATTRIBUTEDSETX);
    int rc = Element::route(s, end);
    end->deallocate();
    return rc;
}

inline ZvStream *zvStream(NetStream &s) {
    return dynamic_cast<ZvStream *>(&s);
}

}  // namespace asx_detail

// The object and attribute an item is read into. A scratch pair (an item
// under UPDATE_ONLY that the set does not hold) is dropped afterwards.
template <class O, class A, class E>
struct AttributedSetX<O, A, E>::Targets {
    O *object = nullptr;
    A *attribute = nullptr;
    bool scratch = false;

    ~Targets() {
        if (!scratch) return;
        object->rel_ref(__PRETTY_FUNCTION__);
        attribute->rel_ref(__PRETTY_FUNCTION__);
    }
};

template <class O, class A, class E>
int AttributedSetX<O, A, E>::route(NetStream &s) {
    ZvStream *zs = asx_detail::zvStream(s);
    if (zs == nullptr || !s.is_decode()) return Context::route(s);
    // The refresh value received for this set does not outlive it.
    refresh_values saved = zs->refreshRoute();
    int rc = Context::route(s);
    zs->refreshRoute(saved);
    return rc;
}

template <class O, class A, class E>
int AttributedSetX<O, A, E>::writeItem(ZvStream &s, AttributedAssociationX *a, bool fast) {
    O *object = a->object();
    Element *key = object->key();
    int rc = Element::route(s, key);
    if (key != nullptr) key->deallocate();
    if (!rc) return 0;
    if (!fast) return Element::route(s, object) && Element::route(s, a->attribute());
    int type = object->sub_type();
    return s.route(type) && object->routeFastPath(s) && a->attribute()->routeFastPath(s);
}

template <class O, class A, class E>
int AttributedSetX<O, A, E>::encode(NetStream &stream) {
    ZvStream *zs = asx_detail::zvStream(stream);
    if (zs == nullptr) return 0;
    ZvStream &s = *zs;
    int how = s.routeListLocate();
    if (!asx_detail::writeIntSetting(s, ZV_VarAttributedListLocate, how == 2 ? locate : how) ||
        !asx_detail::writeIntSetting(s, ZV_VarAttributedListRefreshRoute, s.refreshRoute()))
        return 0;
    int id = ZV_VarAttributedListItems;
    if (!s.route(id)) return 0;
    for (UiLink<O> *l = _first; l != nullptr; l = l->next)
        if (asx_detail::routable(l->elem) &&
            !writeItem(s, static_cast<AttributedAssociationX *>(l), false))
            return 0;
    return asx_detail::writeEnd(s);
}

template <class O, class A, class E>
int AttributedSetX<O, A, E>::decode(ZV_Specification spec, NetStream &stream) {
    ZvStream *zs = asx_detail::zvStream(stream);
    if (zs == nullptr) return 0;
    ZvStream &s = *zs;
    if (spec == ZV_VarAttributedListItems) return readItems(s);
    int value = 0;
    if (!asx_detail::readIntSetting(s, value)) {
        dprintfx(DBG_ALWAYS, "ASX_decode: Failed to decode %s\n", specification_name(spec));
        return 0;
    }
    if (spec == ZV_VarAttributedListRefreshRoute) {
        s.refreshRoute(static_cast<refresh_values>(value));
        if (value == CLEAR_LIST) clearList();
        return 1;
    }
    return insert(spec, Element::allocate_int(value));
}

template <class O, class A, class E>
int AttributedSetX<O, A, E>::chooseTargets(int rr, const char *text, Targets &t,
                                           const asx_detail::KeyHash *hash, bool quiet) {
    // The text's hash, for the look-up and for filing under the same text.
    const size_t h = _attrHash.hash_of(text);
    if (rr == UPDATE_OR_APPEND || rr == UPDATE_ONLY) {
        if (AttributedAssociationX *held = _attrHash.find_hashed(text, h)) {
            StringElement key(text);
            if (asx_detail::matches(held->object(), &key)) {
                t.object = held->object();
                t.attribute = held->attribute();
                return 1;
            }
        }
        if (rr == UPDATE_ONLY) {
            if constexpr (std::is_default_constructible_v<O>) {
                t.object = new O;
                t.object->get_ref(__PRETTY_FUNCTION__);
                t.attribute = new A;
                t.attribute->get_ref(__PRETTY_FUNCTION__);
                t.scratch = true;
                return 1;
            } else {
                return 0;
            }
        }
    }
    cursor_t c = nullptr;
    int added = 0;
    if constexpr (asx_detail::HasQuietLocate<O>) {
        if (quiet && hash != nullptr && hash->known) {
            // The entry keeps the look-up's reference; a key text already
            // held gives it back.
            O *obtained = O::locateQuietly(text, hash->hash);
            if (obtained == nullptr) return 0;
            const auto &key = getStrKey(obtained);
            AttributedAssociationX *entry =
                file(obtained, key, keyHash(key, text, h), c, added, std::adopt_lock);
            t.object = entry->object();
            t.attribute = entry->attribute();
            if (!added) obtained->rel_ref(__PRETTY_FUNCTION__);
            return 1;
        }
    }
    O *obtained = hash != nullptr ? asx_detail::obtain<O>(locate, text, *hash)
                                  : asx_detail::obtain<O>(locate, text);
    if (obtained == nullptr) return 0;
    // A key text the set already holds names that entry, which the item
    // then updates; the object obtained for it is given back.
    const auto &key = getStrKey(obtained);
    AttributedAssociationX *entry = file(obtained, key, keyHash(key, text, h), c, added);
    t.object = entry->object();
    t.attribute = entry->attribute();
    obtained->rel_ref(__PRETTY_FUNCTION__);
    return 1;
}

template <class O, class A, class E>
int AttributedSetX<O, A, E>::readItems(ZvStream &s) {
    const char *prefix = "ASX_decode";
    int rr = s.refreshRoute();
    char text[ASX_MAX_KEY_LENGTH + 1];
    if (!asx_detail::readKey(s, prefix, text)) return 0;
    for (int items = 0;; items++) {
        if (std::strcmp(text, ENDOFATTRIBUTEDSETX) == 0) return 1;
        if (items == ASX_MAX_ITEMS) {
            dprintfx(DBG_ALWAYS, "%s: Refusing a set of more than %d items\n", prefix,
                     ASX_MAX_ITEMS);
            return 0;
        }
        Targets t;
        if (!chooseTargets(rr, text, t)) {
            dprintfx(DBG_ALWAYS, "%s: Unable to locate object with key %s\n", prefix, text);
            return 0;
        }
        Element *object = t.object;
        if (!Element::route_decode(s, object)) {
            dprintfx(DBG_ALWAYS, "%s: Failed to decode object\n", prefix);
            return 0;
        }
        Element *attribute = t.attribute;
        if (!Element::route_decode(s, attribute)) {
            dprintfx(DBG_ALWAYS, "%s: Failed to decode attribute\n", prefix);
            return 0;
        }
        if (!asx_detail::readKey(s, prefix, text)) {
            dprintfx(DBG_ALWAYS, "%s: Failed to decode key\n", prefix);
            return 0;
        }
    }
}

template <class O, class A, class E>
Element *AttributedSetX<O, A, E>::fetch(ZV_Specification spec) {
    if (spec == ZV_VarAttributedListLocate) return Element::allocate_int(locate);
    uint64_t flags = DBG_NOHEADER | DBG_CATALOG | DBG_DETAIL;
    dprintfx(flags, 33, 3, "%1$s: %2$s does not recognize specification %3$s(%4$ld)\n",
             dprintf_command(), __PRETTY_FUNCTION__, specification_name(spec),
             static_cast<long>(spec));
    dprintfx(flags, 33, 4,
             "%1$s: 7342-568 %2$s is returning a NULL element for specification %3$s(%4$ld)\n",
             dprintf_command(), __PRETTY_FUNCTION__, specification_name(spec),
             static_cast<long>(spec));
    return nullptr;
}

template <class O, class A, class E>
int AttributedSetX<O, A, E>::insert(ZV_Specification spec, Element *el) {
    if (spec == ZV_VarAttributedListLocate) locate = el->to_int();
    el->deallocate();
    return 1;
}

template <class O, class A, class E>
int AttributedSetX<O, A, E>::routeFastPath(NetStream &s) {
    ZvStream *zs = asx_detail::zvStream(s);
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

template <class O, class A, class E>
int AttributedSetX<O, A, E>::encodeFastPath(ZvStream &s) {
    int how = s.routeListLocate();
    int l = how == 0 ? 0 : (how == 2 ? locate : 1);
    int r = s.refreshRoute();
    if (!s.route(l) || !s.route(r)) return 0;
    for (UiLink<O> *link = _first; link != nullptr; link = link->next)
        if (asx_detail::routable(link->elem) &&
            !writeItem(s, static_cast<AttributedAssociationX *>(link), true))
            return 0;
    return asx_detail::writeEnd(s);
}

template <class O, class A, class E>
int AttributedSetX<O, A, E>::decodeFastPath(ZvStream &s) {
    const char *prefix = "ASX_decodeFastPath";
    if (!s.route(locate)) {
        dprintfx(DBG_ALWAYS, "%s: Failed to decode locate\n", prefix);
        return 0;
    }
    int rr = 0;
    if (!s.route(rr)) {
        dprintfx(DBG_ALWAYS, "%s: Failed to decode refreshRoute\n", prefix);
        return 0;
    }
    s.refreshRoute(static_cast<refresh_values>(rr));
    if (rr == CLEAR_LIST) clearList();
    // The key whose slot the look ahead last told, for the next hint.
    asx_detail::SlotTold told;
    if (locate) asx_detail::hintFirst<O, A>(s, &told);
    const bool quiet = asx_detail::quietLookups<O>(locate);
    char text[ASX_MAX_KEY_LENGTH + 1];
    // The key the look ahead last gave the hint, if it did, with the hash
    // the hint gave.
    char hinted[asx_detail::ASX_HINT_KEY_LENGTH + 1];
    int hint = 0;
    asx_detail::KeyHash hintedHash;
    for (int items = 0;; items++) {
        if (!asx_detail::readKey(s, prefix, text)) {
            dprintfx(DBG_ALWAYS, "%s: Failed to decode key\n", prefix);
            return 0;
        }
        if (std::strcmp(text, ENDOFATTRIBUTEDSETX) == 0) return 1;
        const asx_detail::KeyHash hash = hint && std::strcmp(hinted, text) == 0
                                             ? hintedHash
                                             : asx_detail::prefetch<O>(locate, text);
        int type = 0;
        if (!s.route(type)) {
            dprintfx(DBG_ALWAYS, "%s: Failed to decode type\n", prefix);
            return 0;
        }
        // The next item's machine is fetched while this one is filed.
        if (locate) {
            const asx_detail::KeysAhead ahead = asx_detail::hintNext<O, A>(s, hinted, &told);
            hint = !ahead.next.empty();
            hintedHash = ahead.nextHash;
        } else {
            hint = 0;
        }
        if (items == ASX_MAX_ITEMS) {
            dprintfx(DBG_ALWAYS, "%s: Refusing a set of more than %d items\n", prefix,
                     ASX_MAX_ITEMS);
            return 0;
        }
        Targets t;
        if (!chooseTargets(rr, text, t, &hash, quiet)) {
            dprintfx(DBG_ALWAYS, "%s: Unable to locate object with key %s\n", prefix, text);
            return 0;
        }
        if (type != t.object->sub_type()) {
            dprintfx(DBG_ALWAYS, "%s: Refusing an object of type %s (%d)\n", prefix,
                     type_to_string(type), type);
            return 0;
        }
        if (!t.object->routeFastPath(s)) {
            dprintfx(DBG_ALWAYS, "%s: Failed to decode object\n", prefix);
            return 0;
        }
        if (!t.attribute->routeFastPath(s)) {
            dprintfx(DBG_ALWAYS, "%s: Failed to decode attribute\n", prefix);
            return 0;
        }
    }
}
