#include "lib/fwork/HeldAhead.h"

#include "lib/fwork/NetStream.h"

const char *heldAhead(NetStream &s, u_int len) {
    XDR *x = s.xdrs();
    if (x->x_op != XDR_DECODE) return nullptr;
    // A record stream answers from the received bytes it holds.
    ZvHeldBytes held;
    held.len = len;
    if (x->x_ops->x_control != nullptr && x->x_ops->x_control(x, ZV_XDR_HELD_BYTES, &held))
        return held.at;
    // A memory stream: its handle tells its position and can be set back.
    const u_int at = XDR_GETPOS(x);
    if (at == static_cast<u_int>(-1)) return nullptr;
    const int32_t *p = XDR_INLINE(x, static_cast<int>(len));
    XDR_SETPOS(x, at);
    return reinterpret_cast<const char *>(p);
}
