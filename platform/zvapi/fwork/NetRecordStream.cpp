// Library bodies of the record stream: it owns its descriptor, reads its
// records itself and writes them through the XDR record layer, built with
// the configured buffer sizes.
#include "lib/fwork/NetRecordStream.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/CredAegix.h"
#include "lib/fwork/HeldAhead.h"

namespace {

// Four bytes' unsigned value, most significant byte first: a record mark's
// (the last-fragment bit and the fragment's length) or a word's.
unsigned int markWord(const unsigned char *m) {
    return (static_cast<unsigned int>(m[0]) << 24) | (static_cast<unsigned int>(m[1]) << 16) |
           (static_cast<unsigned int>(m[2]) << 8) | m[3];
}

}  // namespace

// Reading goes by the stream's own operations; writing, through the record
// layer's.
const XDR::xdr_ops NetRecordStream::record_ops = {
    NetRecordStream::GetLong,  NetRecordStream::PutLong,     NetRecordStream::GetBytes,
    NetRecordStream::PutBytes, NetRecordStream::GetPosition, NetRecordStream::SetPosition,
    NetRecordStream::Inline,   NetRecordStream::Destroy,     NetRecordStream::Control,
};

NetRecordStream::NetRecordStream() {}

NetRecordStream::NetRecordStream(FileDesc *fd) : fd_obj(fd) {
    // The layer's own reading is never used: no receive function.
    xdrrec_create(&records, static_cast<u_int>(xdrSendBlockSize()),
                  static_cast<u_int>(xdrRecvBlockSize()), this, nullptr, RecordSend);
    records.x_op = XDR_ENCODE;
    handle.x_ops = &record_ops;
    handle.x_public = reinterpret_cast<char *>(this);
    handle.x_op = XDR_ENCODE;
    stream = &handle;
}

// Fragments still held go out before the descriptor closes: the peer sees
// what it saw when each fragment was sent as it was written.
NetRecordStream::~NetRecordStream() {
    sendHeld();
    if (stream != nullptr) xdr_destroy(stream);
    delete fd_obj;
}

void NetRecordStream::disconnect() {
    sendHeld();
    delete fd_obj;
    fd_obj = nullptr;
}

bool NetRecordStream::receiveAhead() {
    if (ahead == nullptr) ahead.reset(new char[AHEAD_BYTES]);
    const int n = FileRecvFrom(this, ahead.get(), AHEAD_BYTES);
    if (n < 0) return false;
    ahead_at = 0;
    ahead_end = n;
    return true;
}

void NetRecordStream::takeFragmentBytes() {
    const unsigned int take =
        std::min(fragment_after, static_cast<unsigned int>(ahead_end - ahead_at));
    word_at = ahead.get() + ahead_at;
    word_end = word_at + take;
    ahead_at += static_cast<int>(take);
    fragment_after -= take;
}

bool NetRecordStream::holdFragment() {
    for (;;) {
        if (word_at < word_end) return true;
        if (fragment_after > 0) {
            // Everything received is taken: the fragment goes on past it.
            if (!receiveAhead()) return false;
            takeFragmentBytes();
            continue;
        }
        if (last_fragment) return false;
        unsigned char m[4];
        for (unsigned char &byte : m) {
            if (ahead_at == ahead_end && !receiveAhead()) return false;
            byte = static_cast<unsigned char>(ahead[static_cast<size_t>(ahead_at++)]);
        }
        const unsigned int word = markWord(m);
        last_fragment = (word & 0x80000000u) != 0;
        fragment_after = word & 0x7fffffffu;
        takeFragmentBytes();
    }
}

bool NetRecordStream::readBytes(char *buf, u_int len) {
    while (len > 0) {
        if (!holdFragment()) return false;
        const u_int take = std::min(len, static_cast<u_int>(word_end - word_at));
        memcpy(buf, word_at, take);
        word_at += take;
        buf += take;
        len -= take;
    }
    return true;
}

bool_t NetRecordStream::skipRecord() {
    if (records.x_ops == nullptr) return TRUE;
    // A failed receive never leaves the record's end standing: the mark or
    // the fragment it waited for was not taken.
    const auto atEnd = [this] { return fragment_after == 0 && last_fragment; };
    for (;;) {
        word_at = word_end;
        if (atEnd()) break;
        if (!holdFragment() && !atEnd()) return FALSE;
    }
    last_fragment = false;
    return TRUE;
}

// A word's value as the record layer gives it: the four bytes' unsigned
// value, which xdr_int and its kin narrow.
bool_t NetRecordStream::GetLong(XDR *x, long *v) {
    NetRecordStream &s = of(x);
    unsigned char b[4];
    if (s.word_end - s.word_at >= 4) {
        memcpy(b, s.word_at, sizeof b);
        s.word_at += sizeof b;
    } else if (!s.readBytes(reinterpret_cast<char *>(b), sizeof b)) {
        return FALSE;
    }
    *v = static_cast<long>(markWord(b));
    return TRUE;
}

bool_t NetRecordStream::PutLong(XDR *x, const long *v) {
    return XDR_PUTLONG(&of(x).records, v);
}

bool_t NetRecordStream::GetBytes(XDR *x, char *buf, u_int len) {
    return of(x).readBytes(buf, len) ? TRUE : FALSE;
}

bool_t NetRecordStream::PutBytes(XDR *x, const char *buf, u_int len) {
    return XDR_PUTBYTES(&of(x).records, buf, len);
}

// Positions are the record layer's while writing; a reading stream has none.
u_int NetRecordStream::GetPosition(XDR *x) {
    NetRecordStream &s = of(x);
    return x->x_op == XDR_ENCODE ? XDR_GETPOS(&s.records) : static_cast<u_int>(-1);
}

bool_t NetRecordStream::SetPosition(XDR *x, u_int pos) {
    return x->x_op == XDR_ENCODE ? XDR_SETPOS(&of(x).records, pos) : FALSE;
}

// Reading, the bytes lie whole in the held part of the current fragment or
// the answer is null; the fragment's first bytes are received for it first.
int32_t *NetRecordStream::Inline(XDR *x, u_int len) {
    NetRecordStream &s = of(x);
    if (x->x_op == XDR_ENCODE) return XDR_INLINE(&s.records, len);
    if (x->x_op != XDR_DECODE) return nullptr;
    if (s.word_at == s.word_end && len > 0) s.holdFragment();
    if (static_cast<size_t>(s.word_end - s.word_at) < len) return nullptr;
    const char *at = s.word_at;
    s.word_at += len;
    return reinterpret_cast<int32_t *>(const_cast<char *>(at));
}

void NetRecordStream::Destroy(XDR *x) {
    xdr_destroy(&of(x).records);
}

// Reading, a look ahead (lib/fwork/HeldAhead.h) is answered from the held
// part of the current fragment alone: it receives nothing, so it never
// waits on the connection.
bool_t NetRecordStream::Control(XDR *x, int request, void *info) {
    if (x->x_op == XDR_DECODE && request == ZV_XDR_HELD_BYTES) {
        NetRecordStream &s = of(x);
        auto *held = static_cast<ZvHeldBytes *>(info);
        const bool whole =
            s.word_at != nullptr && static_cast<size_t>(s.word_end - s.word_at) >= held->len;
        held->at = whole ? s.word_at : nullptr;
        return TRUE;
    }
    if (x->x_op != XDR_ENCODE) return FALSE;
    XDR *records = &of(x).records;
    return records->x_ops->x_control != nullptr ? records->x_ops->x_control(records, request, info)
                                                : FALSE;
}

int NetRecordStream::RecordSend(void *handle, void *buf, int len) {
    return static_cast<NetRecordStream *>(handle)->sendRecordBytes(static_cast<const char *>(buf),
                                                                   len);
}

namespace {

// Whether the fragments the record layer hands over end a record: their
// last mark has the last-fragment bit. Bytes that are not whole fragments
// count as an end, so that they are never held.
bool endsRecord(const char *buf, int len) {
    size_t at = 0;
    const size_t n = static_cast<size_t>(len);
    while (at + 4 <= n) {
        const unsigned int word = markWord(reinterpret_cast<const unsigned char *>(buf + at));
        at += 4 + (word & 0x7fffffffu);
        if (at == n) return (word & 0x80000000u) != 0;
    }
    return true;
}

}  // namespace

bool NetRecordStream::sendHeld() {
    const int n = held_length;
    held_length = 0;
    return n == 0 || FileSend(this, held.get(), n) == n;
}

int NetRecordStream::sendRecordBytes(const char *buf, int len) {
    if (len < 0) return -1;
    const bool end = endsRecord(buf, len);
    if (held_length + len > HELD_BYTES && !sendHeld()) return -1;
    if (len > HELD_BYTES) return FileSend(this, const_cast<char *>(buf), len);
    if (end && held_length == 0) return FileSend(this, const_cast<char *>(buf), len);
    if (held == nullptr) held.reset(new char[HELD_BYTES]);
    memcpy(held.get() + held_length, buf, static_cast<size_t>(len));
    held_length += len;
    if (end && !sendHeld()) return -1;
    return len;
}

int NetRecordStream::isZorvaneAdministrator() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (!identity_known || cluster == nullptr) return 0;
    if (strcasecmp(cluster->get_sec_mechanism().c_str(), "AEGIX") == 0)
        return CredAegix::userInSecAdminGroup(&identity);
    const Vector<string> &admins = cluster->get_zorva_admin();
    for (int i = 0; i < admins.size(); i++)
        if (admins[i] == identity.name) return 1;
    return 0;
}
