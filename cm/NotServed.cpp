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
    if (first_refusal(code))
        dprintfx(DBG_ALWAYS, "%s: transaction %s is not served yet.\n", dprintf_command(),
                 command_name(code));
    // The request is read first, so that closing does not reset the
    // connection before the refusal arrives.
    s.skiprecord();
    s.encode();
    int refusal = -1;
    if (s.route(refusal) > 0) s.endofrecord(TRUE);
    return 0;
}
