// The library's constructor of the base request record. The requester's
// identity travels in it but a daemon takes it from the connection.
#include "lib/config/CmdParms.h"

#include "lib/fwork/NetRecordStream.h"

CmdParms::CmdParms(CmdType type)
    : cmd_type(type),
      command(0),
      uid(-1),
      flags(0),
      time_stamp(0),
      encryption_data(0, 5),
      version(ZV_PROTOCOL_VERSION),
      remote_cmd_parms(nullptr) {}
