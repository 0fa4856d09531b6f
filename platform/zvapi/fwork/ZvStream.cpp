#include "lib/fwork/ZvStream.h"

#include "lib/util/GenericVector.h"

ZvStream::ZvStream(datum &buffer, xdr_op op) {
    xdrmem_create(&handle, buffer.dptr, buffer.dsize > 0 ? static_cast<u_int>(buffer.dsize) : 0,
                  op);
    stream = &handle;
}

int ZvStream::route(GenericVector &v) {
    return v.route(*this);
}

int ZvStream::route(GenericVector *v) {
    return v != nullptr ? v->route(*this) : 0;
}
