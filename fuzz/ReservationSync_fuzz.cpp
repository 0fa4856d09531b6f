// Feeds bytes from a job-queue daemon to the central manager as the
// reservations of a reservation exchange, then has the exchange answer.
// Whatever the bytes, the receipt must end with a result, the answer must
// fit its buffer, and every reservation received must be let go.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cm/reservation/cmReservationSync.h"
#include "fuzz/cmFuzzProcess.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/ZvStream.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    startFuzzCentralManager("machine fz1 {\n}\nmachine fz2 {\n}\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static_cast<PrinterToBuffer *>(Printer::defPrinter())->clear();
    std::vector<char> copy(data, data + size);
    copy.push_back(0);
    datum in;
    in.dptr = copy.data();
    in.dsize = static_cast<int>(size);
    ZvStream s(in, XDR_DECODE);
    s.setCommonVersion(ZV_PROTOCOL_VERSION);
    ReservationExchange exchange(string("fz1"));
    const int rc = exchange.receive(s);
    if (rc != 0 && rc != 1) abort();
    if (rc == 1) {
        std::vector<char> answer(1 << 12);
        datum out;
        out.dptr = answer.data();
        out.dsize = static_cast<int>(answer.size());
        ZvStream o(out, XDR_ENCODE);
        // Nothing is reconciled yet: the end marker alone must fit.
        if (exchange.reply(o) != 1) abort();
    }
    return 0;
}
