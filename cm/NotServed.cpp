#include "cm/NotServed.h"

#include <mutex>
#include <set>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"

namespace {

std::mutex logged_mtx;
std::set<int> logged_codes;  // guarded by logged_mtx

// A busy sender repeats its code; the log names each code once.
bool first_refusal(int code) {
    std::lock_guard<std::mutex> g(logged_mtx);
    return logged_codes.insert(code).second;
}

}  // namespace

int refuse_not_served(ZvStream &s, int code) {
    // The request is read first, so that closing does not reset the
    // connection before the refusal arrives; one the peer cut off is not
    // answered at all.
    if (!s.skiprecord()) {
        dprintfx(DBG_ALWAYS,
                 "%s: The request of transaction %s (%d) was cut off before the end of its "
                 "record; it is not answered.\n",
                 dprintf_command(), command_name(code), code);
        return 0;
    }
    if (first_refusal(code))
        dprintfx(DBG_ALWAYS, "%s: transaction %s is not served yet.\n", dprintf_command(),
                 command_name(code));
    s.encode();
    int refusal = -1;
    if (s.route(refusal) > 0) s.endofrecord(TRUE);
    return 0;
}
