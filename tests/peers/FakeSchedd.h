// A job-queue daemon on an ephemeral loopback port that records the step
// orders the central manager sends it: JobEligible (235: the step id and its
// eligibility time, no answer), JobNotRun (65: the step id and its message
// text, answered 1), JobFlags (4: the step id and its flag word), JobPrio
// (5: the step id and its user priority) and MigrateUpdate (239: its
// record's step id, event, origin, return code and message), each answered
// 1. JobModify (35: its record's first step id, requester name as text,
// operation list as values and its first value) and UpdateOSTRAB (260: the
// step id, the resource's operation code and its amount) have no answer. SendJobMap (108) is
// recorded with its job id as the step and its cluster name as the text, and answered 1. Other
// orders are recorded by code only and answered 1. It serves orders on a connection until the
// sender closes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/config/ZvModifyParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/job/CkptUpdateData.h"
#include "lib/util/String.h"
#include "tests/peers/LoopbackPeer.h"

struct FakeScheddOrder {
    int code = 0;
    std::string step;
    int when = 0;        // 235's eligibility time
    std::string text;    // 65's message text, 239's message, 108's cluster name
    int value = 0;       // 4's flag word, 5's user priority, 35's first value, 260's code
    int64_t amount = 0;  // 260's amount
    // 239's event, origin and return code.
    int event = -1;
    int origin = -1;
    int rc = -1;
    std::vector<int> operations;  // 35's operation list
};

class FakeSchedd : public LoopbackPeer<FakeScheddOrder> {
public:
    using Order = FakeScheddOrder;

    FakeSchedd() {
        startSeveral([this](ZvStream &s) { return serve(s); });
    }
    ~FakeSchedd() { stop(); }

    // Waits until an order of this code for this step has arrived; false
    // after the time-out.
    bool waitFor(int code, const std::string &step, int timeout_ms = 60000) {
        return waitUntil(timeout_ms, [&](const std::vector<Order> &got) {
            for (const Order &o : got)
                if (o.code == code && o.step == step) return true;
            return false;
        });
    }
    // Waits until count orders of this code have arrived; false after the
    // time-out. For the orders without an answer, which a sender's idle
    // queue does not show as received.
    bool waitForCount(int code, size_t count, int timeout_ms = 60000) {
        return waitUntil(timeout_ms, [&](const std::vector<Order> &got) {
            size_t n = 0;
            for (const Order &o : got) n += o.code == code ? 1 : 0;
            return n >= count;
        });
    }
    std::vector<Order> orders() { return records(); }

private:
    bool serve(ZvStream &s) {
        int version = 0, word = 0;
        if (s.route(version) <= 0 || s.route(word) <= 0) return false;
        Order o;
        o.code = zv_route_code(word);
        bool read = true;
        string id, text;
        if (o.code == JobEligibleCmd) {
            read = s.route(id) > 0 && s.route(o.when) > 0;
        } else if (o.code == JobNotRunCmd) {
            read = s.route(id) > 0 && s.route(text) > 0;
        } else if (o.code == MigrateUpdateCmd) {
            MigrateUpdateData d;
            read = d.routeFastPath(s) != 0;
            id = d.step_id;
            text = d.message;
            o.event = d.event_code;
            o.origin = d.update_origin;
            o.rc = d.migrate_ret_code;
        } else if (o.code == JobModifyCmd) {
            ZvModifyParms p;
            Element *e = &p;
            read = Element::route_decode(s, e) != 0;
            if (p.step_list.size() > 0) id = p.step_list[0];
            text = p.name;
            for (int i = 0; i < p.operation_list.size(); i++)
                o.operations.push_back(p.operation_list[i]);
            if (p.value_list.size() > 0) o.value = p.value_list[0]->to_int();
        } else if (o.code == UpdateOSTRABCmd) {
            read = s.route(id) > 0 && s.route(o.value) > 0 && s.route(o.amount) > 0;
        } else if (o.code == SendJobMapCmd) {
            read = s.route(text) > 0 && s.route(id) > 0;
        } else if (o.code == JobFlagsCmd || o.code == JobPrioCmd) {
            read = s.route(id) > 0 && s.route(o.value) > 0;
        }
        if (!read || !s.skiprecord()) return false;
        o.step = id.c_str();
        o.text = text.c_str();
        // Answered before it is recorded: a test that saw the order has seen
        // all the answer did.
        announce();
        const bool answered = o.code == JobEligibleCmd || o.code == JobModifyCmd ||
                              o.code == UpdateOSTRABCmd || reply(s, 1);
        record(o);
        return answered;
    }
};
