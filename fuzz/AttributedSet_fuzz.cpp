// Feeds bytes from a peer to the machine status set's readers, as a step or
// a cluster attribute in a job query's answer would reach them through an
// XDR memory stream.
//
// The first byte chooses how the bytes are read:
//   bit 0     the full form (0) or the fast form (1);
//   bits 1-2  the refresh value the stream starts with.
// The receiving set already holds two machines, so merges have something to
// match, and the registry knows one machine, so look-ups can succeed. What
// was read must be writable again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Status.h"
#include "lib/thread/Thread.h"
#include "lib/util/AttributedSet.h"

namespace {

typedef AttributedSetX<ZvMachine, Status> MachineSet;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A Thread object for the calling thread, but no signal thread: the
    // fuzzer's own signals (its time-out alarm) must reach its handlers.
    Thread::origin_thread = new Thread(0, "fuzz");
    // Log lines are formatted but not kept.
    static PrinterToBuffer *quiet = new PrinterToBuffer;
    quiet->setEnabled(DBG_ALWAYS);
    Printer::setDefPrinter(quiet);
    // Referenced for the life of the process.
    Machine::add_machine("known.example");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    static_cast<PrinterToBuffer *>(Printer::defPrinter())->clear();
    bool fast = mode & 1;
    MachineSet set;
    MachineSet::cursor_t cur = nullptr;
    set.insert_last(new ZvMachine("a"), cur);
    set.insert_last(new ZvMachine("b.domain"), cur);
    std::vector<char> in(data + 1, data + size);
    datum d{in.data(), static_cast<int>(in.size())};
    int rc;
    {
        ZvStream s(d, XDR_DECODE);
        s.refreshRoute(static_cast<refresh_values>((mode >> 1) & 3));
        rc = fast ? set.routeFastPath(s) : set.route(s);
    }
    if (!rc) return 0;
    // A machine read from a few bytes writes all of its attributes back.
    std::vector<char> out(size * 64 + 65536);
    datum o{out.data(), static_cast<int>(out.size())};
    ZvStream w(o, XDR_ENCODE);
    if (!(fast ? set.routeFastPath(w) : set.route(w))) abort();
    return 0;
}
