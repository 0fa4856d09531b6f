// The element-type-free face of the growable vectors: code that does not know
// the element type asks a vector for its size, routes it, or hands it over.
#pragma once

class ZvStream;

class GenericVector {
public:
    virtual ~GenericVector() {}
    virtual int size() const = 0;
    // A vector without a stream form routes as nothing.
    virtual int route(ZvStream &s) {
        (void)s;
        return 1;
    }
    // Hands this vector's contents over to target, a vector of the same
    // element type; this one is left empty.
    virtual void assign(GenericVector *target) = 0;

protected:
    GenericVector() {}
};
