#include "cm/request/FairShareOrderCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cm/core/cm.h"
#include "cm/daemon/FairShareOrder.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"

namespace {

const char *const DO_COMMAND = "virtual void FairShareOrderInboundTransaction::do_command()";

const char *schedulerName(int kind) {
    switch (kind) {
        case HOLD_AND_DEFER_ALGO:
            return "HOLD_AND_DEFER";
        case HARD_ALGO:
            return "BACKFILL";
        case API_ALGO:
            return "API";
        default:
            return "UNKNOWN";
    }
}

// Where a client-named file may be: directly in FAIR_SHARE_DIRECTORY or a
// directory under it, both with symbolic links resolved, the last component
// a plain name (opened without following a link). Empty, why saying so,
// for any other path.
std::string confined(const string &path, std::string &why) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    std::string configured =
        cluster != nullptr ? cluster->get_fair_share_directory().c_str() : std::string();
    if (configured.empty()) {
        why = "FAIR_SHARE_DIRECTORY is not set";
        return "";
    }
    char resolved[PATH_MAX];
    if (realpath(configured.c_str(), resolved) == nullptr) {
        why = "FAIR_SHARE_DIRECTORY " + configured + " cannot be resolved";
        return "";
    }
    std::string base = resolved;
    std::string given = path.c_str();
    size_t slash = given.rfind('/');
    std::string parent = slash == std::string::npos ? "." : given.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? given : given.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == ".." ||
        realpath(parent.c_str(), resolved) == nullptr) {
        why = given + " names no file";
        return "";
    }
    std::string dir = resolved;
    bool inside =
        dir == base || (dir.size() > base.size() && dir.compare(0, base.size(), base) == 0 &&
                        (base == "/" || dir[base.size()] == '/'));
    if (!inside) {
        why = given + " is not in FAIR_SHARE_DIRECTORY " + configured;
        return "";
    }
    return dir + (dir == "/" ? "" : "/") + leaf;
}

// Queues the order to the daemon's machine; an order the queue refuses is
// freed here.
void queueOrder(cm *process, cmMachine *m, FairShareOrderOutboundTransaction *tx) {
    tx->get_ref(DO_COMMAND);
    process->queueSchedd(m, tx);
    tx->rel_ref(DO_COMMAND);
}

}  // namespace

FairShareOrderInboundTransaction::~FairShareOrderInboundTransaction() {
    if (cm::thecm != nullptr) cm::thecm->tapNegotiatorThread();
}

int FairShareOrderInboundTransaction::readRequest() {
    fair_share_request = std::make_unique<ZvFairShareParms>();
    Element *e = fair_share_request.get();
    // An unreadable record is answered once the requester is known.
    received = Element::route_decode(*stream, e) != 0;
    if (!received) fair_share_request.reset();
    return 1;
}

int FairShareOrderInboundTransaction::refusal() {
    if (!stream->isZorvaneAdministrator()) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: API_NO_PERMISSION: %s is not a Zorvane "
                 "administrator.\n",
                 stream->userName());
        return FS_ORDER_NO_PERMISSION;
    }
    Scheduler *scheduler = cm::thecm->the_scheduler;
    int kind = scheduler != nullptr ? scheduler->internal_scheduler : UNUSED_ALGO;
    if (kind != HARD_ALGO) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: API_NOT_SUPPORTED: Fair Share Scheduling "
                 "does not support the %s scheduler.\n",
                 schedulerName(kind));
        return FS_ORDER_NOT_SUPPORTED;
    }
    if (!FairShare::isOn()) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: API_NOT_ENABLED: Fair Share Scheduling is "
                 "not turned on.\n");
        return FS_ORDER_NOT_ENABLED;
    }
    return 0;
}

void FairShareOrderInboundTransaction::act() {
    dprintfx(DBG_ALWAYS, "FAIRSHARE: Got FairShareOrderCmd from API\n");
    dprintfx(DBG_TRANSACTION, "@@@ FairShareOrder\n");
    // A refusal leaves the requester unverified, so the administrator test
    // refuses too.
    if (received && !initialize_for_usercommand(fair_share_request.get()))
        dprintfx(DBG_ALWAYS, "%s: Error found processing FairShareOrderCmd.\n", DO_COMMAND);
    const UserIdentity *id = stream->getIdentity();
    std::string security_id = id != nullptr ? std::to_string(id->uid) : std::string();
    dprintfx(DBG_FAIRSHARE,
             "FAIRSHARE: FairShareOrderCmd: requestor=%s, isZVadmin=%s, securityId=%s\n",
             stream->userName(), stream->isZorvaneAdministrator() ? "true" : "false",
             security_id.c_str());
    int result = refusal();
    if (result == 0 && !received) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_TRANSMIT: Cannot receive "
                 "fair_share_request.\n");
        result = FS_ORDER_NOT_RECEIVED;
    }
    if (result == 0) {
        fair_share_request->printData();
        switch (fair_share_request->operation) {
            case ZvFairShareParms::FAIR_SHARE_SAVE_TO_FILE:
                result = save();
                break;
            case ZvFairShareParms::FAIR_SHARE_RESTORE_OR_RESET:
                result = restoreOrReset();
                break;
            default:
                dprintfx(DBG_ALWAYS,
                         "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_TRANSMIT: Unknown "
                         "operation %d.\n",
                         fair_share_request->operation);
                result = FS_ORDER_NOT_RECEIVED;
        }
    }
    errorCode = send_ack(result) > 0;
}

int FairShareOrderInboundTransaction::save() {
    const string &file = fair_share_request->savefile;
    if (fair_share_request->savedir.empty()) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: savedir is not "
                 "specified.\n");
        return FS_ORDER_CANT_WRITE_FILE;
    }
    if (file.empty()) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: savefile is not "
                 "generated.\n");
        return FS_ORDER_CANT_WRITE_FILE;
    }
    std::string why;
    std::string path = confined(file, why);
    if (path.empty()) {
        dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: %s.\n",
                 why.c_str());
        return FS_ORDER_CANT_WRITE_FILE;
    }
    // Only a file this request creates is written, and removed on failure.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (out == nullptr) {
        int err = errno;
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: Failed to open %s "
                 "for write, errno=%d\n",
                 file.c_str(), err);
        return FS_ORDER_CANT_WRITE_FILE;
    }
    dprintfx(DBG_FAIRSHARE,
             "FAIRSHARE: FairShareOrderCmd: Save fair share data in the CM to file %s\n",
             file.c_str());
    cmFairShareHashtable *table = cm::thecm->globalCMFairShareHashtable;
    int rc = table != nullptr ? table->saveToFile(out) : 0;
    if (fclose(out) != 0 && rc == 0) rc = errno;
    if (rc != 0) {
        unlink(path.c_str());
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_WRITE_FILE: Failed to save data "
                 "to %s, errno=%d\n",
                 file.c_str(), rc);
        return FS_ORDER_CANT_WRITE_FILE;
    }
    return 0;
}

int FairShareOrderInboundTransaction::restoreOrReset() {
    cm *process = cm::thecm;
    SimpleVector<cmMachine *> up(0, 5);
    Vector<string> down(0, 5);
    int down_count = cmFairShareHashtable::checkSchedds(up, down);
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: Schedd machines known to the CM: %d up and %d down.\n",
             DO_COMMAND, up.size(), down_count);
    auto release = [&up] {
        for (int i = 0; i < up.size(); i++) up[i]->rel_ref("cmFairShareHashtable::checkSchedds");
    };
    if (down_count > 0) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: %d Schedd machines known to the CM is "
                 "down. The request can't be processed.\n",
                 down_count);
        release();
        return FS_ORDER_SCHEDD_DOWN;
    }
    if (up.size() == 0) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: FairShareOrderCmd: No Schedd machine is known to the CM "
                 "right now. The request can't be processed.\n");
        return FS_ORDER_SCHEDD_DOWN;
    }
    const string &file = fair_share_request->savefile;
    int first_reset = 0;
    FairShareHashtable *restored = nullptr;
    if (!file.empty()) {
        std::string why;
        std::string path = confined(file, why);
        int fd = -1;
        int err = 0;
        if (path.empty()) {
            dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_READ_FILE: %s.\n",
                     why.c_str());
        } else {
            // Not blocking on a FIFO; only a regular file is read.
            fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat st {};
            if (fd < 0) {
                err = errno;
            } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                err = fstat(fd, &st) != 0 ? errno : EINVAL;
                close(fd);
                fd = -1;
            }
            if (fd < 0)
                dprintfx(DBG_ALWAYS,
                         "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_READ_FILE: Failed to "
                         "open %s for read, errno=%d\n",
                         file.c_str(), err);
        }
        FILE *in = fd >= 0 ? fdopen(fd, "r") : nullptr;
        if (fd >= 0 && in == nullptr) close(fd);
        if (in != nullptr) {
            dprintfx(DBG_FAIRSHARE,
                     "FAIRSHARE: FairShareOrderCmd: Restore fair share data from file %s\n",
                     file.c_str());
            std::string name = std::string("FairShareHashtableWithDataRestoredFrom") + file.c_str();
            restored = cmFairShareHashtable::restoreFromFile(in, name.c_str());
            fclose(in);
            if (restored == nullptr)
                dprintfx(DBG_ALWAYS,
                         "FAIRSHARE_WARNING: FairShareOrderCmd: API_CANT_READ_FILE: Failed to read "
                         "data from %s\n",
                         file.c_str());
        }
        if (restored == nullptr) {
            release();
            return FS_ORDER_CANT_READ_FILE;
        }
        dprintfx(DBG_FAIRSHARE,
                 "FAIRSHARE: FairShareOrderCmd: Clear globalCMFairShareHashtable for RESTORE.\n");
        if (process->globalCMFairShareHashtable != nullptr)
            process->globalCMFairShareHashtable->clear(DO_COMMAND);
        queueOrder(process, up[0],
                   new FairShareOrderOutboundTransaction(FairShare::FAIR_SHARE_SAVE, restored));
        dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: RESTORE order has been sent to Schedd %s\n",
                 DO_COMMAND, up[0]->name());
        first_reset = 1;
    } else {
        dprintfx(DBG_FAIRSHARE,
                 "FAIRSHARE: FairShareOrderCmd: Clear globalCMFairShareHashtable for RESET.\n");
        if (process->globalCMFairShareHashtable != nullptr)
            process->globalCMFairShareHashtable->clear(DO_COMMAND);
    }
    for (int i = first_reset; i < up.size(); i++) {
        queueOrder(process, up[i],
                   new FairShareOrderOutboundTransaction(FairShare::FAIR_SHARE_RESET, nullptr));
        dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: RESET order has been sent to Schedd %s\n",
                 DO_COMMAND, up[i]->name());
    }
    release();
    return 0;
}
