// The parameters a request carries: the base record (CmdParms), the
// parameters of a query (QueryParms), of a cancel request (ZvCancelParms)
// and of an external scheduler's start request (StartParms). Every list starts empty with a growth
// increment of 5. The common part travels as attributes 10001 to 10008 (docs/wire-protocol.md,
// "Request records"); each record adds its own after them.
#pragma once

#include <cstdint>

#include "lib/sdo/Context.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class CmdParms : public Context {
public:
    enum CmdType : int {
        CMD_FROM_USER = 0,
        CMD_FROM_CM = 1,
        CMD_FROM_SCHEDD = 2,
        CMD_FROM_STARTD = 3,
    };

    explicit CmdParms(CmdType type);
    ~CmdParms() override { delete remote_cmd_parms; }

    const char *type_name() const override { return "CmdParms"; }
    // The common part's attributes; a record of its own kind handles its own
    // first and hands the rest here.
    int encode(NetStream &s) override;
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;

    CmdType cmd_type;
    int command;
    int uid;
    int flags;
    int64_t time_stamp;
    // The requester's credential (lib/fwork/UserIdentity.h, MungeCredential).
    Vector<unsigned int> encryption_data;
    string name;
    int version;
    // Owned; present when the request was forwarded from another cluster.
    // It does not travel.
    Context *remote_cmd_parms;
};

// The flag word of a query (QueryParms::flag).
enum QueryFlags : int {
    QUERY_ALL = 1,
    QUERY_USER = 8,
    QUERY_GROUP = 16,
    QUERY_CLASS = 32,
    QUERY_HOST = 64,
    QUERY_PERF = 128,
    QUERY_RESERVATION_ID = 2048,
    QUERY_HX_JOB = 8192,
    QUERY_HX_MIDPLANE = 16384,
    QUERY_HX_BLOCK = 32768,
    QUERY_TOP_DOG = 65536,
    QUERY_MEDIUM = 262144,
    QUERY_ENERGY = 1048576,
    QUERY_HX_DRAINLIST = 4194304,
};

// A query's record (type 43, attributes 11001 to 11016).
class QueryParms : public CmdParms {
public:
    explicit QueryParms(CmdType type)
        : CmdParms(type),
          flag(0),
          class_list(0, 5),
          group_list(0, 5),
          host_list(0, 5),
          job_list(0, 5),
          step_list(0, 5),
          user_list(0, 5),
          process_list(0, 5),
          reservation_list(0, 5),
          block_list(0, 5),
          midplane_list(0, 5),
          energy_tag_list(0, 5),
          cluster_list(0, 5),
          query_values{-1, -1, -1, -1},
          options(0),
          enum_vector(0, 5) {
        attribute_list = ATTRIBUTES;
    }

    ZV_Type sub_type() override { return ZV_QueryParmsType; }
    const char *type_name() const override { return "QueryParms"; }
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;

    int flag;
    Vector<string> class_list;
    Vector<string> group_list;
    Vector<string> host_list;
    Vector<string> job_list;
    Vector<string> step_list;
    Vector<string> user_list;
    Vector<string> process_list;
    Vector<string> reservation_list;
    Vector<string> block_list;
    Vector<string> midplane_list;
    Vector<string> energy_tag_list;
    Vector<string> cluster_list;
    int query_values[4];
    int options;
    Vector<int> enum_vector;

private:
    static const ZV_Specification ATTRIBUTES[];
};

// A cancel request's record (type 15, attributes 15001 to 15006).
class ZvCancelParms : public CmdParms {
public:
    explicit ZvCancelParms(CmdType type);

    ZV_Type sub_type() override { return ZV_CancelParmsType; }
    const char *type_name() const override { return "ZvCancelParms"; }
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;

    Vector<string> user_list;
    Vector<string> host_list;
    Vector<string> step_list;
    Vector<string> job_list;
    string messages;
    // Set: a container step needs no administrator.
    int flag;
};

// An external scheduler's start request (type 48, attributes 49001 to 49012).
class StartParms : public CmdParms {
public:
    explicit StartParms(CmdType type)
        : CmdParms(type),
          node_list(0, 5),
          device_list(0, 5),
          protocol_list(0, 5),
          subsystem_list(0, 5),
          window_list(0, 5),
          memory_list(0, 5),
          network_id_list(0, 5),
          network_type_list(0, 5),
          windows_per_instance_list(0, 5),
          instances_per_task_list(0, 5),
          exclusive_list(0, 5) {
        attribute_list = ATTRIBUTES;
    }

    ZV_Type sub_type() override { return ZV_StartParmsType; }
    const char *type_name() const override { return "StartParms"; }
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;

    string step_id;
    Vector<string> node_list;
    Vector<string> device_list;
    Vector<string> protocol_list;
    Vector<string> subsystem_list;
    Vector<int> window_list;
    Vector<int64_t> memory_list;
    Vector<int64_t> network_id_list;
    Vector<string> network_type_list;
    Vector<int> windows_per_instance_list;
    Vector<int> instances_per_task_list;
    Vector<int> exclusive_list;

private:
    static const ZV_Specification ATTRIBUTES[];
};
