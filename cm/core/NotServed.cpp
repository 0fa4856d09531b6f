#include "cm/core/NotServed.h"

#include <array>
#include <atomic>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/Debug.h"

namespace {

// One flag per code of the table, read before it is set, so that the
// connections of a busy sender share the line without writing to it.
std::array<std::atomic<bool>, ZV_COMMAND_TABLE_SIZE> logged_codes{};

// A busy sender repeats its code; the log names each code once.
bool first_refusal(int code) {
    if (code < 0 || code >= ZV_COMMAND_TABLE_SIZE) return true;
    std::atomic<bool> &logged = logged_codes[static_cast<size_t>(code)];
    return !logged.load() && !logged.exchange(true);
}

}  // namespace

int refuse_not_served(ZvStream &s, int code) {
    if (first_refusal(code))
        dprintfx(DBG_ALWAYS, "%s: transaction %s is not served yet.\n", dprintf_command(),
                 command_name(code));
    s.encode();
    int refusal = -1;
    if (s.route(refusal) > 0) s.endofrecord(TRUE);
    return 0;
}
