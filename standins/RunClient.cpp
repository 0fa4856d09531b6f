/*
 * Each call makes one loopback connection, encodes its record, then turns the same stream to
 * decoding for the answer. requestRun reads two records in turn, the start and then the end, while
 * signalRun reads one. The failure text is set before the step it describes, so an early return
 * carries the reason that fits.
 */
#include "standins/RunClient.h"

#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "standins/StandinWire.h"

RunOutcome requestRun(int port, const RunRequest &request,
                      const std::function<void(const RunStarted &)> &on_start) {
    RunOutcome out;
    out.started.message = "the execution stand-in cannot be reached";
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, STANDIN_IO_SECONDS * 1000);
    if (fd == nullptr) return out;
    boundWaits(fd->fd(), STANDIN_IO_SECONDS);
    ZvStream s(fd);
    s.encode();
    // Routing takes a changeable reference because one function both writes and reads, so a copy
    // goes out and the caller's request stays as it was.
    RunRequest sent = request;
    out.started.message = "the execution stand-in did not answer the request";
    if (!routeRunRequest(s, sent) || !s.endofrecord(TRUE)) return out;
    // A request past the execution stand-in's slots waits for one at most
    // its time limit before the answer.
    boundWaits(fd->fd(), request.time_limit + RUN_END_MARGIN);
    s.decode();
    RunStarted started;
    if (!routeRunStarted(s, started) || !s.skiprecord()) return out;
    out.started = started;
    if (started.pid <= 0) return out;
    on_start(started);
    int status = -1;
    // When the end is lost or comes too late, wait_status stays -1 while started keeps its pid,
    // which tells an unknown end from a refused start.
    if (routeRunEnded(s, status) && s.skiprecord()) out.wait_status = status;
    return out;
}

bool signalRun(int port, const std::string &step_id, RunSignalOrder order, std::string &why) {
    why = "the execution stand-in cannot be reached";
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, STANDIN_IO_SECONDS * 1000);
    if (fd == nullptr) return false;
    boundWaits(fd->fd(), STANDIN_IO_SECONDS);
    ZvStream s(fd);
    s.encode();
    RunSignal sent{step_id, order};
    why = "the execution stand-in did not answer the signal order";
    if (!routeRunSignal(s, sent) || !s.endofrecord(TRUE)) return false;
    s.decode();
    RunSignalled answer;
    if (!routeRunSignalled(s, answer) || !s.skiprecord()) return false;
    why = answer.message;
    return answer.done == 1;
}
