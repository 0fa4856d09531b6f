// Conversions and payloads of the plain element kinds.
#include "lib/sdo/ElementKinds.h"

#include <cinttypes>
#include <cstdio>

#include "lib/fwork/NetStream.h"
#include "lib/util/SimpleVector.h"

// Returns s itself, so the result lives in the caller's string and can be used directly in an
// expression.
string &IntElement::to_string(string &s) {
    s = string(value);
    return s;
}

int IntElement::route(NetStream &s) {
    return s.route(value);
}

string &Int64Element::to_string(string &s) {
    char text[32];
    snprintf(text, sizeof text, "%" PRId64, value);
    s = text;
    return s;
}

int Int64Element::to_int() {
    return i64toi32(value);
}

int Int64Element::route(NetStream &s) {
    return s.route(value);
}

string &FloatElement::to_string(string &s) {
    char text[64];
    // %g keeps six significant digits, so 1234567.0 comes out as 1.23457e+06.
    snprintf(text, sizeof text, "%g", value);
    s = text;
    return s;
}

int FloatElement::route(NetStream &s) {
    return s.route(value);
}

int StringElement::route(NetStream &s) {
    return s.route(value);
}

ArrayElement::~ArrayElement() {
    clear();
}

// The array owns its elements: each is given back through deallocate before its pointer is
// dropped.
void ArrayElement::clear() {
    for (Element *e : items) e->deallocate();
    items.clear();
}

// Takes e over only when it returns 1. On 0 (a null, a sub_type other than items_type, or an
// items_type that is not a plain kind) e stays with the caller.
int ArrayElement::append(Element *e) {
    if (e == nullptr || !is_plain_kind(items_type) || e->sub_type() != items_type) return 0;
    items.push_back(e);
    return 1;
}

// Fills only a SimpleVector of string, replacing its old content; any other vector is left
// untouched and gives 0.
int ArrayElement::to_vector(GenericVector &v) {
    auto *texts = dynamic_cast<SimpleVector<string> *>(&v);
    if (texts == nullptr) return 0;
    texts->clear();
    string text;
    for (Element *e : items) texts->insert(e->to_string(text));
    return 1;
}
