// The library's return of a forwarded request's outcome to its cluster.
#include "lib/fwork/CmdReturnData.h"

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ZvStream.h"

CmdReturnDataOutboundTransaction::CmdReturnDataOutboundTransaction(int return_kind_, int data_kind_,
                                                                   int code, int rc_,
                                                                   const string &text_)
    : OutboundTransAction(CmdReturnDataCmd, SockStream),
      return_kind(return_kind_),
      data_kind(data_kind_),
      request_code(code),
      rc(rc_),
      text(text_) {}

void CmdReturnDataOutboundTransaction::do_command() {
    stream->encode();
    // Local copies are routed, so the members stay as constructed whatever route does to its
    // arguments.
    int kind = return_kind, data = data_kind, code = request_code, result = rc;
    string body = text;
    // The order of the fields is the message layout the receiver has to follow. The chain stops at
    // the first field that fails, leaving errorCode 0; a complete message leaves 1.
    errorCode = stream->route(kind) > 0 && stream->route(data) > 0 && stream->route(code) > 0 &&
                stream->route(result) > 0 && stream->route(body) > 0 &&
                stream->endofrecord(TRUE) > 0;
}
