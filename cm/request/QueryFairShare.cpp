/*
 * Answers an administrator's question about fair shares with one integer and, when that is not
 * negative, the time, two settings and five vectors. readRequest() decodes the parameters into
 * record; act() takes them over, checks the requester and asks status(), and only a 0 from there
 * lets the process's fair share table fill the vectors. number_of_entries carries either a refusal
 * code or the count, and its sign decides whether sendEntries() runs. The order of the route calls
 * is the layout of the reply, so the reader at the other end depends on it.
 */
#include "cm/request/QueryFairShare.h"

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "lib/FairShare/FairShare.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/util/NLSTime.h"

namespace {

// Without a cluster object the total is 0; status() refuses a query while there is none, so that 0
// is not sent as a setting.
int totalShares() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr ? cluster->get_fair_share_total_shares() : 0;
}

}  // namespace

// The time and both settings are taken once, here, so the reply shows them as they were when the
// transaction was built, not when it is sent.
QueryFairShareInboundTransaction::QueryFairShareInboundTransaction(ZvStream &s, Machine *m)
    : UserCommand(s, m),
      current_time(time(nullptr)),
      fair_share_total_shares(totalShares()),
      fair_share_interval(FairShare::fair_share_interval()),
      entry_names(0, 5),
      entry_types(0, 5),
      allocated_shares(0, 5),
      used_shares(0, 5),
      used_hx_shares(0, 5) {}

QueryFairShareInboundTransaction::~QueryFairShareInboundTransaction() {}

// act() reads record without testing it for null, so it may run only after this has created it.
int QueryFairShareInboundTransaction::readRequest() {
    dprintfx(DBG_FAIRSHARE | DBG_DETAIL, "FAIRSHARE: Got QueryFairShareCmd from %s\n",
             machine != nullptr ? machine->name() : "");
    dprintfx(DBG_TRANSACTION, "@@@ QueryFairShare\n");
    record = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "QueryFairShareCmd cannot receive QueryParms.\n");
    return 1;
}

// The first failed test wins: a requester who is no administrator gets -41 even where fair share
// is off. 0 is the one value that lets act() go on to the table.
int QueryFairShareInboundTransaction::status() {
    if (!stream->isZorvaneAdministrator()) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: QueryFairShareCmd: API_NO_PERMISSION: %s is not a Zorvane "
                 "administrator.\n",
                 stream->userName());
        return API_NO_PERMISSION;
    }
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || !cluster->isBackfill()) {
        dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: API_NOT_SUPPORTED\n");
        return API_NOT_SUPPORTED;
    }
    if (!FairShare::isOn()) {
        dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: API_NOT_ENABLED\n");
        return API_NOT_ENABLED;
    }
    return 0;
}

// errorCode keeps the result of the route call that failed, and no later field is sent, since the
// reader knows the fields only by their order.
bool QueryFairShareInboundTransaction::sendEntries() {
    const char *const W = "FAIRSHARE_WARNING: QueryFairShareCmd: failed to send ";
    const char *const F = "FAIRSHARE: QueryFairShareCmd: ";
    dprintfx(DBG_FAIRSHARE, "%snumber_of_entries = %d\n", F, number_of_entries);
    int64_t now = current_time;
    char text[NLS_TIME_LEN];
    if ((errorCode = stream->route32(now)) <= 0) {
        dprintfx(DBG_ALWAYS, "%scurrent_time\n", W);
        return false;
    }
    dprintfx(DBG_FAIRSHARE, "%scurrent_time = %d(%s)\n", F, static_cast<int>(current_time),
             NLS_Time_r(text, current_time));
    if ((errorCode = stream->route(fair_share_total_shares)) <= 0) {
        dprintfx(DBG_ALWAYS, "%sfair_share_total_shares\n", W);
        return false;
    }
    dprintfx(DBG_FAIRSHARE, "%sfair_share_total_shares = %d\n", F, fair_share_total_shares);
    if ((errorCode = stream->route(fair_share_interval)) <= 0) {
        dprintfx(DBG_ALWAYS, "%sfair_share_interval\n", W);
        return false;
    }
    dprintfx(DBG_FAIRSHARE, "%sfair_share_interval = %d\n", F, fair_share_interval);
    struct Field {
        GenericVector *v;
        const char *name;
    };
    // Whole vectors go one after the other, not entry by entry: all the names come before the
    // first type.
    for (Field f : {Field{&entry_names, "entry_names"}, Field{&entry_types, "entry_types"},
                    Field{&allocated_shares, "allocated_shares"},
                    Field{&used_shares, "used_shares"}, Field{&used_hx_shares, "used_hx_shares"}}) {
        if ((errorCode = stream->route(f.v)) <= 0) {
            dprintfx(DBG_ALWAYS, "%s%s\n", W, f.name);
            return false;
        }
        dprintfx(DBG_FAIRSHARE, "%s%s has been sent\n", F, f.name);
    }
    return true;
}

void QueryFairShareInboundTransaction::act() {
    std::unique_ptr<QueryParms> p = std::move(record);
    // A refusal leaves the requester unverified, which the administrator
    // test below refuses too.
    if (!initialize_for_usercommand(p.get()))
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: QueryFairShareCmd: the requester is not verified\n");
    CmdT = p->flag;
    CmdGroupList = p->group_list;
    CmdUserList = p->user_list;
    p.reset();
    stream->encode();
    stream->routeFlag(zv_route_word(ZV_XactCM, ZV_XactAPI, QueryFairShareCmd));
    const UserIdentity *id = stream->getIdentity();
    dprintfx(DBG_FAIRSHARE,
             "FAIRSHARE: QueryFairShareCmd: requestor=%s, isZVadmin=%s, securityId=%s\n",
             stream->userName(), stream->isZorvaneAdministrator() ? "true" : "false",
             id != nullptr ? std::to_string(id->uid).c_str() : "");
    number_of_entries = status();
    // Without a table the count stays 0, and the reply still carries the time, the settings and
    // the unfilled vectors.
    cmFairShareHashtable *table =
        cm::thecm != nullptr ? cm::thecm->globalCMFairShareHashtable : nullptr;
    if (number_of_entries == 0 && table != nullptr) {
        if (CmdT & QUERY_ALL) {
            dprintfx(DBG_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: QUERY_ALL\n");
            number_of_entries = table->getQueryData(entry_names, entry_types, allocated_shares,
                                                    used_shares, used_hx_shares);
        } else {
            if (CmdT & QUERY_USER)
                dprintfx(DBG_FAIRSHARE,
                         "FAIRSHARE: QueryFairShareCmd: QUERY_USER: %d users are on the list\n",
                         CmdUserList.size());
            if (CmdT & QUERY_GROUP)
                dprintfx(DBG_FAIRSHARE,
                         "FAIRSHARE: QueryFairShareCmd: QUERY_GROUP: %d groups are on the list\n",
                         CmdGroupList.size());
            // Both lists are passed whichever bits are set; the QUERY_USER and QUERY_GROUP tests
            // above only choose what is logged.
            number_of_entries =
                table->getQueryData(CmdUserList, CmdGroupList, entry_names, entry_types,
                                    allocated_shares, used_shares, used_hx_shares);
        }
    }
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: QUERY_USER: Send number_of_entries=%d\n",
             number_of_entries);
    if ((errorCode = stream->route(number_of_entries)) <= 0) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: QueryFairShareCmd: failed to send number_of_entries\n");
        return;
    }
    // With -40 the reply is -40 and the ending integer; with 3 it is 3, the fields, then the
    // ending integer. When a field fails, the ending integer is not sent.
    if (number_of_entries >= 0 && !sendEntries()) return;
    send_ending_integer();
    stream->routeFlag(0);
}
