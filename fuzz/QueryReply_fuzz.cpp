// Feeds bytes from a central manager to the reader of a query's answer: as
// the fixture back-end reads a job answer (one record with its fragment
// marks), and as the bare body of a job, machine, cluster and job queue
// summary answer.
// Whatever the bytes, the read ends with a result: the objects of an answer
// it took, of the kind asked, or none and a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lib/fwork/Printer.h"
#include "lib/job/Job.h"
#include "lib/thread/Thread.h"
#include "platform/zvapi/api/QueryReply.h"

namespace {

bool ofKind(const QueryObject &o, QueryType type) {
    switch (type) {
        case JOBS:
            return o.job() != nullptr && o.members().size() <= Job::MAX_RECEIVED_STEPS;
        case MACHINES:
            return o.kind() == QueryObject::MACHINE || o.kind() == QueryObject::MACHINE_GROUP;
        case JOBQ_SUMMARY:
            return o.summary() != nullptr;
        default:
            return o.cluster() != nullptr;
    }
}

void readOnce(const char *bytes, size_t size, QueryType type, bool record) {
    QueryReply::Objects objects;
    int ending = 0;
    string why;
    bool ok = record ? QueryReply::decodeRecord(bytes, size, type, objects, ending, why)
                     : QueryReply::decode(bytes, size, type, objects, ending, why);
    if (!ok && (!objects.empty() || why.empty())) abort();
    for (const auto &object : objects)
        if (!ofKind(*object, type)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Thread::origin_thread = new Thread(0, "fuzz");
    // Log lines are formatted but not kept.
    static PrinterToBuffer *quiet = new PrinterToBuffer;
    quiet->setEnabled(DBG_ALWAYS);
    Printer::setDefPrinter(quiet);
    QueryReply::registerTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static_cast<PrinterToBuffer *>(Printer::defPrinter())->clear();
    const char *bytes = reinterpret_cast<const char *>(data);
    readOnce(bytes, size, JOBS, true);
    for (QueryType type : {JOBS, MACHINES, CLUSTERS, JOBQ_SUMMARY})
        readOnce(bytes, size, type, false);
    return 0;
}
