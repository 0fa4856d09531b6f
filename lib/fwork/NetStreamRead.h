// One XDR word read from a decoding stream through its handle's own
// operation, as xdr_int reads it, without xdr_int's call between: the
// decoders of a whole queue's answer read some thirty million words.
#pragma once

#include "lib/fwork/NetStream.h"

// The stream must be decoding.
inline int readWord(NetStream &s, int &v) {
    if (s.heldWord(v)) return TRUE;
    long word = 0;
    if (!XDR_GETLONG(s.xdrs(), &word)) return FALSE;
    v = static_cast<int>(word);
    return TRUE;
}
