// Element: a value that routes itself over a stream. The library supplies the
// kinds (integer, 64-bit integer, float, string, array, context); the inline
// defaults below make an element that converts to nothing and takes no part
// in expressions.
#pragma once

#include <cstdint>

#include "lib/sdo/ZV_Type.h"
#include "lib/util/String.h"

class GenericVector;
class NetStream;
class Context;
struct ELEM;
class ElementScratch;
enum Operator : int;
template <class T>
class SimpleVector;
template <class T>
class Vector;

// Bounds of a received element, checked before anything is allocated.
constexpr int ZV_MAX_ELEMENT_DEPTH = 32;  // elements nested in elements

class Element {
public:
    virtual ~Element() {}

    virtual ZV_Type type() = 0;
    virtual ZV_Type sub_type() { return type(); }
    virtual const char *type_name() { return type_to_string(sub_type()); }
    virtual string &to_string(string &s) {
        s = "";
        return s;
    }
    // The conversions answer 0 when the element cannot be converted.
    virtual int to_int() { return 0; }
    virtual int64_t to_int64() { return 0; }
    virtual double to_float() { return 0; }
    virtual int to_vector(GenericVector &) { return 0; }
    virtual ELEM *to_ELEM() { return nullptr; }
    virtual void deallocate() { delete this; }
    // The payload, in the stream's direction; the type travels before it.
    virtual int route(NetStream &s) = 0;
    virtual Element *arithmetic(Element *, Operator) { return nullptr; }
    virtual Element *logical(Element *, Operator) { return nullptr; }
    virtual Element *unary_plus() { return nullptr; }
    virtual Element *unary_minus() { return nullptr; }
    virtual Element *unary_not() { return nullptr; }
    virtual Element *eval(Vector<Context *> &) { return nullptr; }
    virtual Element *copy() { return this; }
    virtual void clear() = 0;

    // New elements, given back with deallocate.
    static Element *allocate_int(int value);
    static Element *allocate_int64(int64_t value);
    static Element *allocate_float(double value);
    static Element *allocate_string(const char *text);
    // An array of the texts; null unless item_type is ZV_StringType.
    static Element *allocate_array(ZV_Type item_type, const SimpleVector<string> &texts);

    // Writes e as its type (sub_type) and its payload; fails on a stream that
    // is not encoding or on a null element.
    static int route(NetStream &s, Element *e);
    // Reads an element written by route. With e null the element is created
    // from its type (contexts through the context factory) and handed back in
    // e; with e given the type must be e's and the payload is read into it.
    // Unknown types, types that do not match, too deep nesting and payloads
    // beyond their bounds fail, leaving e unchanged.
    static int route_decode(NetStream &s, Element *&e);
    // As route_decode with e null, except that an integer, 64-bit integer,
    // float or text is read into an element made in scratch (lib/sdo/
    // ElementKinds.h), which e then points to until scratch makes another:
    // for a reader that keeps nothing of a plain value, so that it costs no
    // heap block.
    static int route_decode(NetStream &s, Element *&e, ElementScratch &scratch);
};
