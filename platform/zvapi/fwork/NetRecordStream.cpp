// Library bodies of the record stream: it owns its descriptor and builds the
// XDR record layer on it with the configured buffer sizes.
#include "lib/fwork/NetRecordStream.h"

NetRecordStream::NetRecordStream() {}

NetRecordStream::NetRecordStream(FileDesc *fd) : fd_obj(fd) {
    xdrrec_create(&handle, static_cast<u_int>(xdrSendBlockSize()),
                  static_cast<u_int>(xdrRecvBlockSize()), this, FileRecvFrom, FileSend);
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
