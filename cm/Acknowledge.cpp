#include "cm/Acknowledge.h"

#include "cm/cmNames.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"

int ack_request(ZvStream &s) {
    // A request whose record the peer cut off is not one to act on or answer.
    if (!s.skiprecord()) {
        int code = zv_route_code(s.routeFlag());
        dprintfx(DBG_ALWAYS,
                 "%s: The request of transaction %s (%d) was cut off before the end of its "
                 "record; it is not answered.\n",
                 cmName, command_name(code), code);
        return 0;
    }
    s.encode();
    int ack = 1;
    if (s.route(ack) <= 0) return 0;
    return s.endofrecord(TRUE) > 0 ? 1 : 0;
}
