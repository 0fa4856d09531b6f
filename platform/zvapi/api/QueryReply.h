// The reader of a query's answer: the objects the query kind is answered
// with, then the ending integer (docs/wire-protocol.md, the query rows).
// Everything read is bounded before use (docs/query-interface.md,
// "Bounds"): the object count, the object types the kind allows, and what
// the object model bounds itself (texts, steps per job, nesting).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "lib/api/zvapi.h"
#include "lib/util/String.h"
#include "platform/zvapi/api/QueryObject.h"

class NetStream;

class QueryReply {
public:
    typedef std::vector<std::unique_ptr<QueryObject> > Objects;

    // The most objects one answer may hold.
    static constexpr size_t MAX_OBJECTS = 1048576;

    // Reads an answer to a query of that kind from s (decoding): its
    // objects into objects and its ending integer into ending. False with
    // why, and objects empty, when the answer breaks a bound or ends early.
    // limit is the most objects taken.
    static bool decode(NetStream &s, QueryType type, Objects &objects, int &ending, string &why,
                       size_t limit = MAX_OBJECTS);
    // The same from the bytes of an answer's body (no record marks).
    static bool decode(const char *bytes, size_t size, QueryType type, Objects &objects,
                       int &ending, string &why);
    // The same from an answer as it came over the connection: one XDR
    // record, its fragments each behind their mark, and nothing after it.
    static bool decodeRecord(const char *bytes, size_t size, QueryType type, Objects &objects,
                             int &ending, string &why);

    // Makes the answer's objects known to the object model, once per
    // process; later calls do nothing.
    static void registerTypes();
};
