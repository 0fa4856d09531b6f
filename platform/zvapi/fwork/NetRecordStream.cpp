// Library bodies of the record stream: it owns its descriptor and builds the
// XDR record layer on it with the configured buffer sizes.
#include "lib/fwork/NetRecordStream.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/CredAegix.h"

NetRecordStream::NetRecordStream() {}

NetRecordStream::NetRecordStream(FileDesc *fd) : fd_obj(fd) {
    xdrrec_create(&handle, static_cast<u_int>(xdrSendBlockSize()),
                  static_cast<u_int>(xdrRecvBlockSize()), this, RecordRecv, FileSend);
    // A fresh record layer waits for a skip before it reads; readers here
    // read a record first and skip after it, so arm it for the first one.
    xdrrec_skiprecord(&handle);
    handle.x_op = XDR_ENCODE;
    stream = &handle;
    record_form = true;
}

NetRecordStream::~NetRecordStream() {
    if (stream != nullptr) xdr_destroy(stream);
    delete fd_obj;
}

void NetRecordStream::disconnect() {
    delete fd_obj;
    fd_obj = nullptr;
}

int NetRecordStream::RecordRecv(void *handle, void *buf, int len) {
    return static_cast<NetRecordStream *>(handle)->readRecordBytes(static_cast<char *>(buf), len);
}

int NetRecordStream::readRecordBytes(char *buf, int len) {
    // The received bytes land past a reserve as large as a mark, so that a
    // mark begun in an earlier read still fits in front of them.
    constexpr int RESERVE = sizeof mark;
    if (len <= RESERVE) return -1;
    for (;;) {
        int n = FileRecvFrom(this, buf + RESERVE, len - RESERVE);
        if (n < 0) return -1;
        const char *in = buf + RESERVE;
        const char *end = in + n;
        char *out = buf;
        while (in < end) {
            if (fragment_left > 0) {
                size_t take = std::min<size_t>(fragment_left, static_cast<size_t>(end - in));
                memmove(out, in, take);
                out += take;
                in += take;
                fragment_left -= static_cast<unsigned int>(take);
                continue;
            }
            mark[mark_length++] = static_cast<unsigned char>(*in++);
            if (mark_length < RESERVE) continue;
            mark_length = 0;
            unsigned int word = (static_cast<unsigned int>(mark[0]) << 24) |
                                (static_cast<unsigned int>(mark[1]) << 16) |
                                (static_cast<unsigned int>(mark[2]) << 8) | mark[3];
            if (word == 0) continue;
            memcpy(out, mark, sizeof mark);
            out += sizeof mark;
            fragment_left = word & 0x7fffffffu;
        }
        if (out > buf) return static_cast<int>(out - buf);
    }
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
