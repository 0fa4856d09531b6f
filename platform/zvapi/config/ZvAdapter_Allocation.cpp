// The text of an adapter allocation in a candidate placement's listing.
#include "lib/config/ZvAdapter_Allocation.h"

#include "lib/config/ZvAdapter.h"
#include "lib/job/AdapterReq.h"
#include "lib/util/String.h"

// Appends to out and keeps what it already holds. With an empty prefix, adapter a1, one
// requirement ml0 and windows 0 and 1, it adds "Adapter a1 serves ml0, windows 0 1", without a
// line end.
string &ZvAdapter_Allocation::format(string &out, const string &prefix) const {
    out += prefix;
    out += "Adapter ";
    out += adapter != nullptr ? adapter->adapterName() : "";
    out += " serves";
    if (satisfied.empty()) out += " nothing";
    for (const AdapterReq *req : satisfied) {
        out += " ";
        out += req->name;
    }
    out += ", windows";
    if (window_ids.empty()) out += " none";
    for (int w : window_ids) {
        out += " ";
        out += string(w);
    }
    return out;
}
