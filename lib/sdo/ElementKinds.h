// The plain element kinds of the library. Each routes only its payload; the
// type before it is written by Element::route and read by route_decode.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "lib/sdo/Element.h"
#include "lib/util/String.h"

// The kinds below, the only ones an array may hold: an array owns its items
// and gives them back with deallocate, which a context ignores.
inline bool is_plain_kind(ZV_Type t) {
    return t == ZV_IntegerType || t == ZV_Int64Type || t == ZV_FloatType || t == ZV_StringType ||
           t == ZV_ArrayType;
}

class IntElement : public Element {
public:
    explicit IntElement(int v = 0) : value(v) {}
    ZV_Type type() override { return ZV_IntegerType; }
    string &to_string(string &s) override;
    int to_int() override { return value; }
    int64_t to_int64() override { return value; }
    double to_float() override { return value; }
    int route(NetStream &s) override;
    void clear() override { value = 0; }

private:
    int value;
};

class Int64Element : public Element {
public:
    explicit Int64Element(int64_t v = 0) : value(v) {}
    ZV_Type type() override { return ZV_Int64Type; }
    string &to_string(string &s) override;
    // Saturates to the 32-bit range.
    int to_int() override;
    int64_t to_int64() override { return value; }
    double to_float() override { return static_cast<double>(value); }
    int route(NetStream &s) override;
    void clear() override { value = 0; }

private:
    int64_t value;
};

class FloatElement : public Element {
public:
    explicit FloatElement(double v = 0) : value(v) {}
    ZV_Type type() override { return ZV_FloatType; }
    string &to_string(string &s) override;
    double to_float() override { return value; }
    int route(NetStream &s) override;
    void clear() override { value = 0; }

private:
    double value;
};

class StringElement : public Element {
public:
    StringElement() = default;
    explicit StringElement(const char *text) : value(text) {}
    ZV_Type type() override { return ZV_StringType; }
    string &to_string(string &s) override {
        s = value;
        return s;
    }
    // Bounded by the stream's text limit on decode.
    int route(NetStream &s) override;
    void clear() override { value = ""; }

private:
    string value;
};

// Items of one plain kind, owned by the array. Payload: XDR int item type,
// XDR int count, then each item's payload.
class ArrayElement : public Element {
public:
    explicit ArrayElement(ZV_Type item_type) : items_type(item_type) {}
    ~ArrayElement() override;
    ArrayElement(const ArrayElement &) = delete;
    ArrayElement &operator=(const ArrayElement &) = delete;

    ZV_Type type() override { return ZV_ArrayType; }
    // Fills a SimpleVector<string> with the items' texts; 0 for any other
    // vector.
    int to_vector(GenericVector &v) override;
    // Decoding replaces the items. The item type must be a plain kind and the
    // count is bounded by ZV_MAX_ROUTE_COUNT; storage grows only as items
    // arrive, so a count the input cannot back allocates nothing big.
    int route(NetStream &s) override;
    void clear() override;

    ZV_Type item_type() const { return items_type; }
    int count() const { return static_cast<int>(items.size()); }
    Element *item(int i) const { return i >= 0 && i < count() ? items[i] : nullptr; }
    // Takes the item; it must be of the array's (plain) item type.
    int append(Element *e);

private:
    ZV_Type items_type;
    std::vector<Element *> items;
};

// A plain element kept in its owner's storage: deallocate leaves it be, so a
// consumer that gives every element back with deallocate may be handed one.
template <class Kind>
class Borrowed final : public Kind {
public:
    void deallocate() override {}
};

// Room for one plain scalar element, made in place when a read needs it,
// for Element::route_decode to read into: a context's attribute is read,
// inserted and given back, and insert keeps no plain element.
class ElementScratch {
public:
    ElementScratch() = default;
    ~ElementScratch() { clear(); }
    ElementScratch(const ElementScratch &) = delete;
    ElementScratch &operator=(const ElementScratch &) = delete;

    // A new element of type t in the room, in place of the one before; null
    // for a kind that is not kept here.
    Element *make(ZV_Type t) {
        clear();
        switch (t) {
            case ZV_IntegerType:
                made = new (room) Borrowed<IntElement>;
                break;
            case ZV_Int64Type:
                made = new (room) Borrowed<Int64Element>;
                break;
            case ZV_FloatType:
                made = new (room) Borrowed<FloatElement>;
                break;
            case ZV_StringType:
                made = new (room) Borrowed<StringElement>;
                break;
            default:
                break;
        }
        return made;
    }
    // The element in the room, or null.
    Element *held() const { return made; }

private:
    void clear() {
        if (made != nullptr) made->~Element();
        made = nullptr;
    }

    static constexpr size_t ROOM =
        std::max({sizeof(Borrowed<IntElement>), sizeof(Borrowed<Int64Element>),
                  sizeof(Borrowed<FloatElement>), sizeof(Borrowed<StringElement>)});
    alignas(std::max_align_t) unsigned char room[ROOM];
    Element *made = nullptr;
};
