// The central manager of another cluster, scripted: it listens on a loopback
// address of its own and answers a scale-across list (172) with a chosen
// receipt (0 accepted, -1 refused) and a poll (184) with a chosen answer
// (1 or 0), and reads the return data of a forwarded request (266); it
// records what it heard, and it sends lists of its own from
// that address. It speaks a chosen protocol version: below 200 its lists
// count their items instead of ending with the terminator, and at 180 or
// below it follows a receipt of 0 with an empty record, as central managers
// of those versions do. It serves one transaction a connection.
//
// Lists are written and read by hand, item by item: the key (integer
// element 0), the object type, the step id, and for the two for-scheduling
// wrappers (162, 171) the wrapped item's type (0 for none) and, for a
// scale-across record, its step id.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/NetRecordStream.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/ContextList.h"
#include "lib/util/String.h"
#include "tests/peers/LoopbackPeer.h"

// One item of a scale-across list.
struct MetaItem {
    int type = 0;
    std::string step_id;
    int wrapped_type = 0;  // wrappers only; 0: nothing wrapped
    std::string wrapped_step_id;

    bool operator==(const MetaItem &) const = default;
    static bool isWrapper(int type) {
        return type == ZV_MetaOrderForSchedulingType || type == ZV_MetaResponseForSchedulingType;
    }
    // Only a scale-across record has a step id; other types carry nothing.
    static bool isRecord(int type) {
        return type >= ZV_MetaDataType && type <= ZV_MetaResponseSynchronizeType;
    }
};

// One transaction the scripted central manager served.
struct HeardCM {
    int version = 0;
    int word = 0;
    bool read_whole = false;      // the body and its end of record were read
    std::vector<MetaItem> items;  // 172
    std::string cluster_name;     // 185, 186
    // 266: the return kind, data kind, request code and return code, then
    // the text.
    std::vector<int> return_fields;
    std::string return_text;
    int code() const { return zv_route_code(word); }
};

// What a list sent to a central manager brought back.
struct MetaReceipt {
    bool replied = false;  // the receipt was read
    int receipt = 0;
    bool extra_record = false;  // a further record followed the receipt
};

class ScriptedCentralManager : public LoopbackPeer<HeardCM> {
public:
    // A receipt that closes the connection without answering.
    static constexpr int REFUSE_CONNECTION = -1000;

    explicit ScriptedCentralManager(const char *address = "127.0.0.1",
                                    int version = ZV_PROTOCOL_VERSION)
        : LoopbackPeer(address), own_address(address), own_version(version) {
        start([this](ZvStream &s) { serve(s); });
    }
    ~ScriptedCentralManager() { stop(); }

    void setReceipt(int r) { receipt = r; }
    void setPollAnswer(int a) { poll_answer = a; }
    int version() const { return own_version; }
    const std::string &address() const { return own_address; }

    // Waits until n transactions were served; false after the time-out.
    bool waitFor(size_t n, int timeout_ms = 10000) {
        return waitUntil(timeout_ms,
                         [&](const std::vector<HeardCM> &got) { return got.size() >= n; });
    }
    std::vector<HeardCM> heard() { return records(); }
    int count(int code) {
        int n = 0;
        for (const HeardCM &h : records()) n += h.code() == code ? 1 : 0;
        return n;
    }

    // Sends the items as one 172 from this peer's address to the central
    // manager at to:port and reads what comes back, up to the receiver's
    // close.
    MetaReceipt sendMeta(int port, const std::vector<MetaItem> &items,
                         const char *to = "127.0.0.1") {
        MetaReceipt r;
        FileDesc *fd = connectFromOwnAddress(to, port);
        if (fd == nullptr) return r;
        ZvStream s(fd);
        s.encode();
        int v = own_version;
        int word = zv_route_word(ZV_XactCM, ZV_XactCM, MetaCmd);
        if (s.route(v) <= 0 || s.route(word) <= 0 || !writeList(s, own_version, items) ||
            !s.endofrecord(TRUE))
            return r;
        s.decode();
        if (s.route(r.receipt) <= 0 || !s.skiprecord()) return r;
        r.replied = true;
        r.extra_record = s.skiprecord() != 0;
        return r;
    }

    // The list in the form a peer of version reads.
    static bool writeList(ZvStream &s, int version, const std::vector<MetaItem> &items) {
        int locate = 0, owner = 0, refresh = UPDATE_OR_APPEND;
        if (s.route(locate) <= 0 || s.route(owner) <= 0 || s.route(refresh) <= 0) return false;
        bool counted = version < COUNTED_BELOW;
        int n = static_cast<int>(items.size());
        if (counted && s.route(n) <= 0) return false;
        for (const MetaItem &item : items) {
            Element *key = Element::allocate_int(0);
            int rc = Element::route(s, key);
            key->deallocate();
            int type = item.type;
            string id(item.step_id.c_str());
            if (!rc || s.route(type) <= 0 || s.route(id) <= 0) return false;
            if (!MetaItem::isWrapper(item.type)) continue;
            int wrapped = item.wrapped_type;
            if (s.route(wrapped) <= 0) return false;
            string wrapped_id(item.wrapped_step_id.c_str());
            if (MetaItem::isRecord(wrapped) && s.route(wrapped_id) <= 0) return false;
        }
        if (counted) return true;
        Element *end = Element::allocate_string(ENDOFCONTEXTLIST);
        int rc = Element::route(s, end);
        end->deallocate();
        return rc != 0;
    }
    static bool readList(ZvStream &s, int version, std::vector<MetaItem> &items) {
        int settings[3];
        for (int &v : settings)
            if (s.route(v) <= 0) return false;
        bool counted = version < COUNTED_BELOW;
        int n = 0;
        if (counted && s.route(n) <= 0) return false;
        for (int read = 0; !counted || read < n; read++) {
            Element *key = nullptr;
            if (!Element::route_decode(s, key) || key == nullptr) return false;
            string text;
            bool end = key->type() == ZV_StringType &&
                       std::string(key->to_string(text).c_str()) == ENDOFCONTEXTLIST;
            key->deallocate();
            if (end) return !counted;
            MetaItem item;
            string id;
            if (s.route(item.type) <= 0 || s.route(id) <= 0) return false;
            item.step_id = id.c_str();
            if (MetaItem::isWrapper(item.type)) {
                if (s.route(item.wrapped_type) <= 0) return false;
                string wrapped_id;
                if (MetaItem::isRecord(item.wrapped_type) && s.route(wrapped_id) <= 0) return false;
                item.wrapped_step_id = wrapped_id.c_str();
            }
            items.push_back(item);
        }
        return true;
    }

private:
    // Lists to peers below this version count their items.
    static constexpr int COUNTED_BELOW = 200;
    // Receivers at or below this version send an empty record after an
    // accepted list's receipt.
    static constexpr int EXTRA_RECORD_AT_OR_BELOW = 180;

    FileDesc *connectFromOwnAddress(const char *to, int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return nullptr;
        struct sockaddr_in from = {};
        from.sin_family = AF_INET;
        struct sockaddr_in dest = {};
        dest.sin_family = AF_INET;
        dest.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, own_address.c_str(), &from.sin_addr) != 1 ||
            inet_pton(AF_INET, to, &dest.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<struct sockaddr *>(&from), sizeof from) != 0 ||
            ::connect(fd, reinterpret_cast<struct sockaddr *>(&dest), sizeof dest) != 0) {
            ::close(fd);
            return nullptr;
        }
        return new FileDesc(fd);
    }

    // One transaction a connection, as a central manager serves them; the
    // connection closes after it. False when it was not answered whole.
    bool serve(ZvStream &s) {
        HeardCM h;
        if (s.route(h.version) <= 0 || s.route(h.word) <= 0) return false;
        bool body = true;
        switch (h.code()) {
            case MetaCmd:
                body = readList(s, own_version, h.items);
                break;
            case LocalCMResetCmd:
            case LocalCMShutdownCmd: {
                string name;
                body = s.route(name) > 0;
                h.cluster_name = name.c_str();
                break;
            }
            case CmdReturnDataCmd: {
                h.return_fields.assign(4, 0);
                for (int &v : h.return_fields) body = body && s.route(v) > 0;
                string text;
                body = body && s.route(text) > 0;
                h.return_text = text.c_str();
                break;
            }
            default:
                break;
        }
        h.read_whole = body && s.skiprecord();
        // Recorded before the answer goes out, so that a sender that has
        // its answer finds the transaction recorded.
        record(h);
        if (!h.read_whole) return false;
        switch (h.code()) {
            case MetaCmd: {
                int r = receipt;
                if (r == REFUSE_CONNECTION || !reply(s, r)) return false;
                if (r == 0 && own_version <= EXTRA_RECORD_AT_OR_BELOW)
                    return s.endofrecord(TRUE) != 0;
                return true;
            }
            case PollingLocalCMCmd:
                return reply(s, poll_answer);
            default:
                return true;
        }
    }

    const std::string own_address;
    const int own_version;
    std::atomic<int> receipt{0};
    std::atomic<int> poll_answer{1};
};
