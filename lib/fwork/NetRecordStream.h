// The XDR record stream over a connection: it reads records from the
// stream's descriptor itself and writes them through the record layer, and
// carries what encoders and decoders consult (route word, context-list
// settings, agreed version).
#pragma once

#include <sys/socket.h>

#include <cstdlib>
#include <memory>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/util/CString.h"

// This system's protocol version.
constexpr int ZV_PROTOCOL_VERSION = 234;

// How a reader merges a received context list into the one it has.
enum refresh_values : int {
    CLEAR_LIST = 0,
    UPDATE_OR_APPEND = 1,
    UPDATE_ONLY = 2,
};

enum SecurityMethod : int {
    SEC_NOT_SET = 0,
    SEC_ZORVA = 1,
    SEC_DCE = 2,
    SEC_AEGIX = 3,
    SEC_SSL = 4,
};

class NetRecordStream : public NetStream {
public:
    // A record stream over the connection, which it owns from now on.
    explicit NetRecordStream(FileDesc *fd);
    ~NetRecordStream() override;

    int get_fd() override { return fd_obj != nullptr ? fd_obj->fd() : -1; }
    // Each answers -1 once the stream has no descriptor.
    virtual int read(void *buf, int len) { return fd_obj != nullptr ? fd_obj->read(buf, len) : -1; }
    virtual int recvfrom(void *buf, int len) {
        if (fd_obj == nullptr) return -1;
        peer_len = sizeof(peer);
        return fd_obj->recvfrom(buf, len, 0, reinterpret_cast<struct sockaddr *>(&peer), &peer_len);
    }
    virtual int write(const void *buf, int len) {
        return fd_obj != nullptr ? fd_obj->write(buf, len) : -1;
    }
    virtual int send(const void *buf, int len) {
        return fd_obj != nullptr ? fd_obj->send(buf, len, 0) : -1;
    }
    virtual int sendto(const void *buf, int len) {
        if (fd_obj == nullptr) return -1;
        return fd_obj->sendto(buf, len, 0, reinterpret_cast<const struct sockaddr *>(&peer),
                              peer_len);
    }

    int isEnabled() const { return fd_obj != nullptr; }
    // Closes the connection; the stream answers every read and write with -1.
    void disconnect();

    int routeFlag() const { return route_word; }
    void routeFlag(int word) { route_word = word; }
    refresh_values refreshRoute() const { return refresh; }
    void refreshRoute(refresh_values r) { refresh = r; }
    // 2 sends a list's own setting, 0 sends 0, anything else 1.
    int routeListLocate() const { return list_locate; }
    int routeListOwner() const { return list_owner; }
    int getCommonVersion() const { return common_version; }
    void setCommonVersion(int v) { common_version = v; }
    SecurityMethod securityMethod() const { return security; }
    void securityMethod(SecurityMethod m) { security = m; }

    // The requester verified for this connection (ZvUserCommand::
    // initialize_for_usercommand); null until then. Set and read by the one
    // thread that serves the connection.
    const UserIdentity *getIdentity() const { return identity_known ? &identity : nullptr; }
    void setIdentity(const UserIdentity &id) {
        identity = id;
        identity_known = true;
    }
    // The verified requester's name; empty until it is known.
    const char *userName() const { return identity_known ? identity.name.c_str() : ""; }
    // 1 when the verified requester administers the cluster: under the
    // security mechanism "AEGIX" a member of SEC_ADMIN_GROUP, otherwise a
    // name of ZORVA_ADMIN. 0 before a requester is verified.
    int isZorvaneAdministrator();

    // The record layer's callbacks; the handle is the stream. A receive of 0
    // bytes (the peer closed) is an error, not an empty record.
    static int FileRecvFrom(void *handle, void *buf, int len) {
        int n = static_cast<NetRecordStream *>(handle)->recvfrom(buf, len);
        return n <= 0 ? -1 : n;
    }
    static int FileSend(void *handle, void *buf, int len) {
        return static_cast<NetRecordStream *>(handle)->send(buf, len);
    }

    // Record buffer sizes from ZV_XDR_RECV_BLOCKSIZE and ZV_XDR_SEND_BLOCKSIZE:
    // unset, empty or below 4096 gives 4096.
    static int xdrRecvBlockSize() { return blockSize("ZV_XDR_RECV_BLOCKSIZE"); }
    static int xdrSendBlockSize() { return blockSize("ZV_XDR_SEND_BLOCKSIZE"); }

protected:
    // Without a descriptor or record layer; the subclass sets up the handle.
    NetRecordStream();

    // Both succeed at once on the memory form, which has no record layer.
    bool_t endRecord(bool_t sendnow) override {
        return records.x_ops != nullptr ? xdrrec_endofrecord(&records, sendnow) : TRUE;
    }
    // Reads to the end of the current record, so that the next read takes
    // the next record's first fragment.
    bool_t skipRecord() override;

    // The stream's handle: on a connection its operations read records
    // themselves (from the received bytes, word_at to word_end the current
    // fragment's) and write through the record layer below.
    XDR handle{};

private:
    // The handle's operations on a connection.
    static bool_t GetLong(XDR *x, long *v);
    static bool_t PutLong(XDR *x, const long *v);
    static bool_t GetBytes(XDR *x, char *buf, u_int len);
    static bool_t PutBytes(XDR *x, const char *buf, u_int len);
    static u_int GetPosition(XDR *x);
    static bool_t SetPosition(XDR *x, u_int pos);
    static int32_t *Inline(XDR *x, u_int len);
    static void Destroy(XDR *x);
    static bool_t Control(XDR *x, int request, void *info);
    static const XDR::xdr_ops record_ops;
    static NetRecordStream &of(XDR *x) { return *reinterpret_cast<NetRecordStream *>(x->x_public); }

    // Makes at least one byte of the current fragment held, reading marks
    // and receiving as needed; false at the record's end (its last fragment
    // read whole) or once the connection failed. Empty fragments that do
    // not end their record are passed over, as the wire allows.
    bool holdFragment();
    // Receives up to AHEAD_BYTES once the received bytes are all read.
    bool receiveAhead();
    // Takes what has arrived of the current fragment as the held bytes.
    void takeFragmentBytes();
    bool readBytes(char *buf, u_int len);

    // The record layer's send: fragments that do not end a record are held
    // and sent with the ones after them, up to HELD_BYTES at once, so that a
    // long record takes one send call for many fragments instead of one
    // each; a fragment that ends a record sends everything held at once.
    // The bytes and their order on the connection are the fragments' own.
    static int RecordSend(void *handle, void *buf, int len);
    int sendRecordBytes(const char *buf, int len);
    // Sends what is held; false when the send failed (nothing is held after).
    bool sendHeld();

    static int blockSize(const char *variable) {
        const char *value = std::getenv(variable);
        if (value == nullptr || value[0] == '\0') return 4096;
        int size = atoix(value);
        return size < 4096 ? 4096 : size;
    }

    // The record layer the handle writes through.
    XDR records{};
    FileDesc *fd_obj = nullptr;
    int route_word = 0;
    refresh_values refresh = UPDATE_OR_APPEND;
    int list_locate = 2;
    int list_owner = 2;
    struct sockaddr_storage peer {};
    socklen_t peer_len = sizeof(peer);
    int common_version = ZV_PROTOCOL_VERSION;
    SecurityMethod security = SEC_NOT_SET;
    UserIdentity identity;
    bool identity_known = false;
    // Where the reading stands in the record marking: the bytes of the
    // current fragment not yet received, and whether it ends its record.
    // A fresh stream stands before a record's first mark, as after a skip.
    unsigned int fragment_after = 0;
    bool last_fragment = false;
    // Received bytes: one receive call takes up to AHEAD_BYTES of what has
    // arrived; ahead_at is the first not yet taken into a fragment. Made at
    // the first read.
    static constexpr int AHEAD_BYTES = 1 << 16;
    std::unique_ptr<char[]> ahead;
    int ahead_at = 0;
    int ahead_end = 0;
    // Fragments written and not yet sent; made at the first one held.
    static constexpr int HELD_BYTES = 1 << 16;
    std::unique_ptr<char[]> held;
    int held_length = 0;
};
