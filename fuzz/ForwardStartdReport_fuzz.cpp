// Feeds bytes from a peer to the central manager as the buffer of one
// forwarded execution-daemon report (transaction 228), decoded by its work
// item into a process with two configured machines, one registered machine
// group and no scheduler. Whatever the bytes, the item must end with a
// result and leave the machines consistent for the next input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cm/core/cm.h"
#include "cm/daemon/ForwardStartdInfo.h"
#include "cm/machine/cmMachine.h"
#include "fuzz/cmFuzzProcess.h"
#include "lib/config/ZvMachineGroup.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

namespace {
cmMachine *sender = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    startFuzzCentralManager(
        "machine fz1 {\n  CPUS = 2\n  RESOURCES = ConsumableCpus(ALL)\n}\n"
        "machine fz2 {\n  ADAPTERS = sn0:switch:4\n}\n");
    sender = dynamic_cast<cmMachine *>(Machine::find_machine("fz1"));
    if (sender == nullptr) abort();
    ZvMachineGroup *group = new ZvMachineGroup("fzg");
    ZvMachineGroup::add_machine_group(group);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static_cast<PrinterToBuffer *>(Printer::defPrinter())->clear();
    datum *d = new datum;
    d->dsize = static_cast<int>(size);
    d->dptr = static_cast<char *>(std::malloc(size > 0 ? size : 1));
    if (size > 0) std::memcpy(d->dptr, data, size);
    ForwardStartdInfoWorkItem *item = new ForwardStartdInfoWorkItem(sender, d);
    item->get_ref("fuzz");
    ResultItem *r = item->do_work();
    if (r == nullptr) abort();
    delete r;
    item->rel_ref("fuzz");
    // The server-path changes the updates queued.
    cm::apply_update_serverpath_list();
    return 0;
}
