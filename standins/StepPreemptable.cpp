/*
 * Sends one job modification to the central manager over its Unix socket and reads back the single
 * status that answers it. The stream works in two phases on one connection: it encodes the
 * version, command word and request as one record, then turns to decoding for the reply. A true
 * return says only that a status came; whether the change was accepted is in status itself.
 */
#include "standins/StepPreemptable.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "lib/config/CmdParms.h"
#include "lib/config/ZvModifyParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"

namespace {

// Every wait of the client is bounded.
constexpr int WAIT_SECONDS = 30;

}  // namespace

bool modifyPreemptable(const std::string &unix_path, const std::string &step, int preemptable,
                       int &status, std::string &why) {
    int err = 0;
    FileDesc *fd = ZvSocket::connectUnix(unix_path.c_str(), WAIT_SECONDS * 1000, &err);
    if (fd == nullptr) {
        why = std::string("cannot connect: ") + strerror(-err);
        return false;
    }
    // These timeouts bound each single receive or send after the connect, not the exchange as a
    // whole.
    struct timeval t {};
    t.tv_sec = WAIT_SECONDS;
    setsockopt(fd->fd(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd->fd(), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    ZvStream s(fd);
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactCommand, ZV_XactCM, JobModifyCmd);
    ZvModifyParms request(CmdParms::CMD_FROM_USER);
    request.operation_list.insert(STEP_PREEMPTABLE_OPERATION);
    request.step_list.insert(string(step.c_str()));
    Element *value = Element::allocate_int(preemptable);
    request.addValue(value);
    value->deallocate();
    // The first failure stops the chain, so the record is ended only after all three parts were
    // routed.
    if (s.route(version) <= 0 || s.route(word) <= 0 || !Element::route(s, &request) ||
        !s.endofrecord(TRUE)) {
        why = "cannot send the modification";
        return false;
    }
    s.decode();
    if (s.route(status) <= 0) {
        why = "no status came";
        return false;
    }
    return true;
}
