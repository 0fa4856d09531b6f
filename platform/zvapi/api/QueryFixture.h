// The fixture back-end of the query classes: an answer recorded from the
// central manager, read from a file holding it as it came over the
// connection (the XDR record with its fragment marks), for tests without a
// daemon.
#pragma once

#include "platform/zvapi/api/QueryReply.h"

class QueryFixture {
public:
    // The largest file taken.
    static constexpr long long MAX_BYTES = 1LL << 30;

    // The answer in the file at path to a query of that kind; false with
    // why when the file cannot be read or breaks a bound.
    static bool read(const char *path, QueryType type, QueryReply::Objects &objects, int &ending,
                     string &why);
};
