#include "lib/api/ZvCommands.h"

#include <unistd.h>

#include <cstdio>

#include "lib/api/ApiProcess.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/VerifiedRequest.h"
#include "lib/sdo/Element.h"
#include "lib/util/SimpleVector.h"

namespace {

// The credential of the caller's real uid over word. munged names the uid
// of the process that asks it (its effective one), so a tool running with
// another effective uid asks as its real user and takes its identity back.
bool credential(int word, Vector<unsigned int> &data, string &why) {
    ZvCluster *c = ZvConfig::this_cluster;
    string socket = c != nullptr ? c->get_munge_socket() : string("");
    const uid_t real = getuid(), effective = geteuid();
    if (real != effective && seteuid(real) != 0) {
        why = "the credential of the invoking user cannot be made";
        return false;
    }
    bool made = MungeCredential::encode(socket.c_str(), word, data, why);
    if (real != effective && seteuid(effective) != 0) {
        why = "the tool's identity cannot be taken back";
        return false;
    }
    return made;
}

// The credential's text again, as the clean-machine request carries it.
std::string credentialText(const Vector<unsigned int> &data) {
    std::string text;
    if (data.size() == 0) return text;
    const size_t n = data[0];
    for (size_t i = 0; i < n; i++) {
        unsigned int w = data[static_cast<int>(1 + i / 4)];
        text += static_cast<char>((w >> (24 - 8 * (i % 4))) & 0xff);
    }
    return text;
}

std::string credentialError(const string &why) {
    return std::string("No credential could be made for the request: ") + why.c_str() + ".";
}

}  // namespace

ZvApiCommand::ZvApiCommand(const char *program) : program(program != nullptr ? program : "") {
    ApiProcess::create(1);
}

void ZvApiCommand::explainError() const {
    for (const ZvError *e = _error.get(); e != nullptr; e = e->next())
        fprintf(stderr, "%s: %s\n", program.c_str(), e->text().c_str());
}

int ZvApiCommand::fail(const string &text) {
    _error = std::make_unique<ZvError>(text);
    return SENT_FAILED;
}

bool ZvApiCommand::target(const char *host, int port, std::string &to_host, int &to_port) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr) {
        fail("The configuration could not be read; the central manager is not known.");
        return false;
    }
    if (host != nullptr) {
        to_host = host;
    } else {
        const Vector<string> &list = c->get_central_manager_list();
        if (list.size() > 0) to_host = const_cast<Vector<string> &>(list)[0].c_str();
    }
    to_port = port != 0 ? port : c->get_negotiator_stream_port();
    if (to_host.empty()) {
        fail("No central manager is configured (CENTRAL_MANAGER_LIST).");
        return false;
    }
    return true;
}

int ZvApiCommand::send(CmdParms &parms, int code, const char *host, int port) {
    _error.reset();
    std::string to_host;
    int to_port = 0;
    if (!target(host, port, to_host, to_port)) return SENT_FAILED;
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, code);
    string why;
    if (!credential(word, parms.encryption_data, why)) return fail(credentialError(why).c_str());
    std::string reason;
    std::unique_ptr<ZvStream> s = VerifiedRequest::send(
        to_host, to_port, "", word, [&](ZvStream &out) { return Element::route(out, &parms) != 0; },
        reason);
    parms.encryption_data.clear();
    if (s == nullptr) return fail(("The central manager was not reached: " + reason + ".").c_str());
    int answer = 0;
    if (s->route(answer) <= 0)
        return fail(("The central manager at host " + to_host + " port " + std::to_string(to_port) +
                     " did not answer the request.")
                        .c_str());
    switch (answer) {
        case 0:
            return SENT_ACCEPTED;
        case -1:
            return SENT_REFUSED;
        case -2:
            return SENT_NOTHING_MATCHED;
        default:
            return fail(
                ("The central manager answered the request with " + std::to_string(answer) + ".")
                    .c_str());
    }
}

int ZvCancelCommand::sendTransaction(ZvCancelParms *parms, ZvCommandTarget, const char *host,
                                     int port) {
    if (parms == nullptr) return fail("No request was given.");
    return send(*parms, RemoveCmd, host, port);
}

int ZvCancelCommand::sendTransaction(const Vector<string> &hosts) {
    _error.reset();
    std::string to_host;
    int to_port = 0;
    if (!target(nullptr, 0, to_host, to_port)) return SENT_FAILED;
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, CleanMachCmd);
    Vector<unsigned int> packed(0, 5);
    string why;
    if (!credential(word, packed, why)) return fail(credentialError(why).c_str());
    string text(credentialText(packed).c_str());
    Element *names = Element::allocate_array(ZV_StringType, hosts);
    std::string reason;
    std::unique_ptr<ZvStream> s = VerifiedRequest::send(
        to_host, to_port, "", word,
        [&](ZvStream &out) { return out.route(text) > 0 && Element::route(out, names) != 0; },
        reason);
    names->deallocate();
    if (s == nullptr) return fail(("The central manager was not reached: " + reason + ".").c_str());
    return SENT_ACCEPTED;
}

int ZvHoldCommand::verifyConfig() {
    return ZvNetProcess::theConfig != nullptr;
}

int ZvHoldCommand::sendTransaction(ZvHoldParms *parms, ZvCommandTarget, const char *host,
                                   int port) {
    if (parms == nullptr) return fail("No request was given.");
    return send(*parms, HoldCmd, host, port);
}
