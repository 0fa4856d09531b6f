// Library bodies of the record stream: it owns its descriptor and builds the
// XDR record layer on it with the configured buffer sizes.
#include "lib/fwork/NetRecordStream.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/CredAegix.h"

namespace {

// A record mark's word: the last-fragment bit and the fragment's length,
// most significant byte first.
unsigned int markWord(const unsigned char *m) {
    return (static_cast<unsigned int>(m[0]) << 24) | (static_cast<unsigned int>(m[1]) << 16) |
           (static_cast<unsigned int>(m[2]) << 8) | m[3];
}

}  // namespace

NetRecordStream::NetRecordStream() {}

NetRecordStream::NetRecordStream(FileDesc *fd) : fd_obj(fd) {
    xdrrec_create(&handle, static_cast<u_int>(xdrSendBlockSize()),
                  static_cast<u_int>(xdrRecvBlockSize()), this, RecordRecv, RecordSend);
    // A fresh record layer waits for a skip before it reads; readers here
    // read a record first and skip after it, so arm it for the first one.
    xdrrec_skiprecord(&handle);
    handle.x_op = XDR_ENCODE;
    stream = &handle;
    record_form = true;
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

int NetRecordStream::RecordRecv(void *handle, void *buf, int len) {
    return static_cast<NetRecordStream *>(handle)->readRecordBytes(static_cast<char *>(buf), len);
}

int NetRecordStream::readRecordBytes(char *buf, int len) {
    // A mark is handed on whole, once its four bytes are in.
    constexpr int MARK = sizeof mark;
    if (len <= MARK) return -1;
    char *out = buf;
    char *const limit = buf + len;
    for (;;) {
        if (ahead_at == ahead_end) {
            // What is handed on already is not held back for a wait.
            if (out > buf) return static_cast<int>(out - buf);
            if (ahead == nullptr) ahead.reset(new char[AHEAD_BYTES]);
            int n = FileRecvFrom(this, ahead.get(), AHEAD_BYTES);
            if (n < 0) return -1;
            ahead_at = 0;
            ahead_end = n;
        }
        while (ahead_at < ahead_end) {
            const char *in = ahead.get() + ahead_at;
            if (fragment_left > 0) {
                size_t take =
                    std::min<size_t>({fragment_left, static_cast<size_t>(ahead_end - ahead_at),
                                      static_cast<size_t>(limit - out)});
                if (take == 0) return static_cast<int>(out - buf);
                memcpy(out, in, take);
                out += take;
                ahead_at += static_cast<int>(take);
                fragment_left -= static_cast<unsigned int>(take);
                continue;
            }
            if (limit - out < MARK) return static_cast<int>(out - buf);
            mark[mark_length++] = static_cast<unsigned char>(*in);
            ahead_at++;
            if (mark_length < MARK) continue;
            mark_length = 0;
            unsigned int word = markWord(mark);
            if (word == 0) continue;
            memcpy(out, mark, sizeof mark);
            out += sizeof mark;
            fragment_left = word & 0x7fffffffu;
        }
    }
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
