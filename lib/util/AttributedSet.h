// A serialisable set of objects, each with an attribute record of its own,
// kept in insertion order and in a hash table by the object's key text. The
// set holds one reference on every object and on every attribute.
//
// E is the equality of key texts; the table hashes with the hash that E
// requires (EqualityHash), so that texts E deems equal (a host name and the
// same name with its domain) always meet in one bucket and are one entry.
//
// It travels in the stream forms of lib/util/AttributedSetStream.h (the
// machine status set of a step and of a scale-across cluster attribute,
// AttributedSetX<ZvMachine, Status>).
//
// No lock of its own: the holder serialises access.
#pragma once

#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "lib/sdo/Context.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/util/Hashtable.h"
#include "lib/util/MachineNameHash.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"

class ZvStream;
namespace asx_detail {
struct KeyHash;
}

template <class E>
using KeyTextHash = std::conditional_t<std::is_void_v<typename EqualityHash<E>::type>,
                                       hashfunction<string>, typename EqualityHash<E>::type>;

template <class O, class A, class E = keyNameEquals<string> >
class AttributedSetX : public Context {
public:
    // A cursor is null before the first object, otherwise on an object's entry.
    typedef UiLink<O> *cursor_t;

    // An object with its attribute; holds one reference on each. The entry is
    // its own link of the set's insertion order, so filing an object makes no
    // list node of its own, and its new attribute record is made inside it,
    // so that the table's node is the one heap block an entry costs. The
    // record lives by its references as any other: one taken elsewhere keeps
    // it after the entry, and its last release ends it and, the entry gone,
    // frees the node's block (NodeShare).
    class AttributedAssociationX : public UiLink<O> {
        // Made only in the table's node, whose block the record shares.
        template <class, class>
        friend class HashNode;
        // A new default attribute for the object.
        explicit AttributedAssociationX(O *object) : UiLink<O>(object), _attribute(makeRecord()) {
            _attribute->get_ref(__PRETTY_FUNCTION__);
            object->get_ref(__PRETTY_FUNCTION__);
        }
        // The same, taking over the caller's reference on the object.
        AttributedAssociationX(O *object, std::adopt_lock_t)
            : UiLink<O>(object), _attribute(makeRecord()) {
            _attribute->get_ref(__PRETTY_FUNCTION__);
        }

    public:
        AttributedAssociationX(const AttributedAssociationX &) = delete;
        AttributedAssociationX &operator=(const AttributedAssociationX &) = delete;
        // The last release of a fresh attribute deletes it.
        ~AttributedAssociationX() {
            _attribute->rel_ref(__PRETTY_FUNCTION__);
            this->elem->rel_ref(__PRETTY_FUNCTION__);
        }

        O *object() const { return this->elem; }
        A *attribute() const { return _attribute; }

        // Where the record is: the table then frees the node's block only
        // once the record has ended too.
        NodeShare *nodeShare() { return &room()->share; }

    private:
        // The attribute record made in its entry. Its delete (the last
        // release's) ends it in place and frees the block only when the
        // node has ended before it.
        class HeldRecord final : public A {
        public:
            explicit HeldRecord(NodeShare *share) : _share(share) {}
            static void operator delete(HeldRecord *r, std::destroying_delete_t) {
                NodeShare *share = r->_share;
                r->~HeldRecord();
                if (void *block = share->objectEnds()) ::operator delete(block);
            }

        private:
            NodeShare *_share;
        };
        struct Room {
            NodeShare share;
            HeldRecord record{&share};
        };

        Room *room() { return std::launder(reinterpret_cast<Room *>(_room)); }
        A *makeRecord() { return &(new (_room) Room)->record; }

        // Neither the share nor the record ends with the entry: each ends as
        // NodeShare says.
        alignas(Room) unsigned char _room[sizeof(Room)];
        A *_attribute;
    };

    AttributedSetX() : locate(1), _attrHash(19, 0.75f) {}
    ~AttributedSetX() override { clearList(); }
    AttributedSetX(const AttributedSetX &) = delete;
    AttributedSetX &operator=(const AttributedSetX &) = delete;

    ZV_Type sub_type() override { return ZV_AttributedSetType; }
    using Context::type_name;
    const char *type_name() const override { return "AttributedSetX"; }

    // Drops every object and attribute; the table keeps its bucket count.
    void clearList() {
        _first = _last = nullptr;
        _count = 0;
        _attrHash.clear();
    }

    // Appends the object with a new default attribute: 1. When an object with
    // the same key text is present, 0 with the cursor on that object's link;
    // the set and the object's count are as before.
    int insert_last(O *object, cursor_t &c) {
        int added = 0;
        const auto &key = getStrKey(object);
        file(object, key, _attrHash.hash_of(key), c, added);
        return added;
    }

    // The object with the same key text, with the cursor on its link; null
    // (cursor untouched) when there is none.
    O *find(O *object, cursor_t &c) {
        AttributedAssociationX *a = _attrHash.find(getStrKey(object));
        if (a == nullptr) return nullptr;
        c = a;
        return a->object();
    }

    // The attribute of the object at the cursor; null for a null cursor, a
    // cursor without an object, or a key text not in the table.
    A *attribute(cursor_t &c) {
        if (c == nullptr || c->elem == nullptr) return nullptr;
        AttributedAssociationX *a = _attrHash.find(getStrKey(c->elem));
        return a != nullptr ? a->attribute() : nullptr;
    }
    // The attribute of the object with the same key text, with the cursor on
    // its link; null when there is none.
    A *attribute(O *object, cursor_t &c) {
        if (object == nullptr || find(object, c) == nullptr) return nullptr;
        return static_cast<AttributedAssociationX *>(c)->attribute();
    }

    O *next(cursor_t &c) {
        if (c == _last) return nullptr;  // also the empty set
        c = c == nullptr ? _first : c->next;
        return c->elem;
    }
    void reset(cursor_t &c) { c = nullptr; }
    int size() const { return _count; }

    // The stream forms (lib/util/AttributedSetStream.h). A reader that meets
    // an object it does not hold takes it, with locate non-zero, from the
    // existing objects of its class (O::locate), else makes it (O::allocate).
    int route(NetStream &s) override;
    int encode(NetStream &s) override;
    int decode(ZV_Specification spec, NetStream &s) override;
    Element *fetch(ZV_Specification spec) override;
    Element *fetch(const char *name) override { return Context::fetch(name); }
    int insert(ZV_Specification spec, Element *el) override;
    int routeFastPath(NetStream &s) override;
    int encodeFastPath(ZvStream &s);
    int decodeFastPath(ZvStream &s);

    // 1 at construction; a received 2003 (or fast-form locate) replaces it.
    int locate;

private:
    struct Targets;
    int readItems(ZvStream &s);
    // hash: the text's hash for the look-up, where the reader knows it;
    // quiet: the look-up writes no line (O::lookupTraced said so).
    int chooseTargets(int rr, const char *text, Targets &t,
                      const asx_detail::KeyHash *hash = nullptr, bool quiet = false);
    // The entry's item: its object's key, object and attribute.
    int writeItem(ZvStream &s, AttributedAssociationX *entry, bool fast);

    // Files the object under its key text as insert_last does; the entry
    // filed under that text, new (added 1) or held before (added 0). h: the
    // key's hash (hash_of). Adopt: nothing, or std::adopt_lock for a new
    // entry to take over the caller's reference.
    template <class... Adopt>
    AttributedAssociationX *file(O *object, const string &key, size_t h, cursor_t &c, int &added,
                                 Adopt... adopt) {
        AttributedAssociationX *a =
            _attrHash.find_or_emplace_hashed(key, h, added, object, adopt...);
        if (added) {
            (_last != nullptr ? _last->next : _first) = a;
            _last = a;
            ++_count;
        }
        c = a;
        return a;
    }

    // The hash of an obtained object's key: that of the text it was obtained
    // by (hashed, h) when the key is that very text.
    size_t keyHash(const string &key, const char *text, size_t h) const {
        return std::strcmp(key.c_str(), text) == 0 ? h : _attrHash.hash_of(key);
    }

    // The text of the object's key element; the object's own text, not a
    // copy, where it gives one.
    static decltype(auto) getStrKey(O *object) {
        if constexpr (requires { object->keyText(); }) {
            return object->keyText();
        } else {
            string key;
            Element *k = object->key();
            if (k == nullptr) return key;
            k->to_string(key);
            k->deallocate();
            return key;
        }
    }

    Hashtable<string, AttributedAssociationX, KeyTextHash<E>, E> _attrHash;
    // The entries in insertion order, linked through themselves.
    UiLink<O> *_first = nullptr;
    UiLink<O> *_last = nullptr;
    int _count = 0;
};

#include "lib/util/AttributedSetStream.h"
