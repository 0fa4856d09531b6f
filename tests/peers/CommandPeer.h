// A peer standing for the central manager to the tools' command objects:
// it reads each cancel (39), hold (40) or clean-machine (21) request whole,
// checks its credential with the test's munged and keeps what it took.
#pragma once

#include <string>
#include <vector>

#include "lib/config/CmdParms.h"
#include "lib/config/ZvHoldParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/peers/LoopbackPeer.h"
#include "tests/support/TestMunged.h"

// What the peer took from one request.
struct TakenRequest {
    int code = 0;
    bool verified = false;  // the credential decoded, over the route word that came
    uid_t uid = static_cast<uid_t>(-1);
    std::vector<std::string> names;         // the step list, or the machines of 21
    std::vector<std::string> users, hosts;  // the user and host lists of 39 and 40
    int hold_type = -1;                     // the hold type of 40
};

// Stands for the central manager: reads each request whole, checks its
// credential with the test's munged, and answers a chosen int, or closes
// the connection without one for DROP.
class CommandPeer : public LoopbackPeer<TakenRequest> {
public:
    static constexpr int DROP = -1000;

    explicit CommandPeer(int answer) : answer(answer) {
        context_factory().add_context_allocator(ZV_CancelParmsType, []() -> Context * {
            return new ZvCancelParms(CmdParms::CMD_FROM_USER);
        });
        context_factory().add_context_allocator(ZV_HoldParmsType,
                                                []() -> Context * { return new ZvHoldParms(); });
        start([this](ZvStream &s) { serve(s); });
    }
    ~CommandPeer() { stop(); }

    std::vector<TakenRequest> taken() { return records(); }
    bool waitFor(size_t n) {
        return waitUntil(30000,
                         [&](const std::vector<TakenRequest> &got) { return got.size() >= n; });
    }

private:
    void serve(ZvStream &s) {
        int version = 0, word = 0;
        if (s.route(version) <= 0 || s.route(word) <= 0) return;
        TakenRequest t;
        t.code = zv_route_code(word);
        Vector<unsigned int> credential(0, 5);
        bool read = false;
        if (t.code == CleanMachCmd) {
            string text;
            ArrayElement list(ZV_StringType);
            Element *l = &list;
            Vector<string> names(0, 5);
            read = s.route(text) > 0 && Element::route_decode(s, l) && list.to_vector(names);
            MungeCredential::pack(text.c_str(), credential);
            for (int i = 0; i < names.size(); i++) t.names.push_back(names[i].c_str());
        } else {
            Element *e = nullptr;
            read = Element::route_decode(s, e) != 0;
            auto *parms = dynamic_cast<CmdParms *>(e);
            if (parms != nullptr) credential = parms->encryption_data;
            Vector<string> *steps = nullptr;
            if (auto *cancel = dynamic_cast<ZvCancelParms *>(e)) steps = &cancel->step_list;
            if (auto *hold = dynamic_cast<ZvHoldParms *>(e)) steps = &hold->step_list;
            takeLists(e, t);
            for (int i = 0; steps != nullptr && i < steps->size(); i++)
                t.names.push_back((*steps)[i].c_str());
            // A context lives by its count: the peer's reference is the only one.
            if (auto *context = dynamic_cast<Context *>(e)) {
                context->get_ref("CommandPeer");
                context->rel_ref("CommandPeer");
            } else if (e != nullptr) {
                e->deallocate();
            }
        }
        if (!read) return;
        s.skiprecord();
        gid_t gid;
        string why;
        t.verified = MungeCredential::decode(TestMunged::socket().c_str(), credential, word, t.uid,
                                             gid, why);
        record(t);
        if (answer != DROP) reply(s, answer);
    }

    static void takeLists(Element *e, TakenRequest &t) {
        auto take = [](const Vector<string> &from, std::vector<std::string> &to) {
            for (int i = 0; i < from.size(); i++)
                to.push_back(const_cast<Vector<string> &>(from)[i].c_str());
        };
        if (auto *cancel = dynamic_cast<ZvCancelParms *>(e)) {
            take(cancel->user_list, t.users);
            take(cancel->host_list, t.hosts);
        }
        if (auto *hold = dynamic_cast<ZvHoldParms *>(e)) {
            take(hold->user_list, t.users);
            take(hold->host_list, t.hosts);
            t.hold_type = hold->type;
        }
    }

    const int answer;
};
