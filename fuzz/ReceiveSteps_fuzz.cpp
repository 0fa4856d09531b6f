// Feeds bytes from a job-queue daemon to the central manager as the job
// list of a remote send-all reply (181), so that the job maps after each job
// are read too, and then as a new-job list (7). Whatever the bytes, the
// receipt must end with a result; the jobs it kept are released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmJob.h"
#include "fuzz/cmFuzzProcess.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

namespace {
Machine *sender = nullptr;

void receiveOnce(const uint8_t *data, size_t size, int code) {
    std::vector<char> copy(data, data + size);
    copy.push_back(0);
    datum d;
    d.dptr = copy.data();
    d.dsize = static_cast<int>(size);
    ZvStream s(d, XDR_DECODE);
    s.setCommonVersion(ZV_PROTOCOL_VERSION);
    SimpleVector<cmJob *> jobs(0, 5);
    int rc = cm::receive_steps(s, &jobs, code, sender);
    if (rc != 0 && rc != 1) abort();
    for (int i = 0; i < jobs.size(); i++) jobs[i]->rel_ref("fuzz");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    startFuzzCentralManager("machine fz1 {\n}\nmachine fz2 {\n}\n");
    sender = Machine::find_machine("fz1");
    if (sender == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static_cast<PrinterToBuffer *>(Printer::defPrinter())->clear();
    receiveOnce(data, size, RemoteSendAllJobsCmd);
    receiveOnce(data, size, JobNewCmd);
    return 0;
}
