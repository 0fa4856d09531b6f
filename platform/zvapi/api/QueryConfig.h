// What a query takes from the configuration: the configuration itself,
// read once per process, and where the central manager of a query is.
#pragma once

#include "lib/api/zvapi.h"
#include "lib/util/String.h"
#include "platform/zvapi/api/QuerySender.h"

class ZvError;

class QueryConfig {
public:
    // Reads the configuration (the file ZORVA_MASTER_CONFIG names, as
    // docs/configuration.md says) unless the process holds one already;
    // null, or the reason as a new error the caller owns. Thread-safe.
    static ZvError *load();

    // The central manager a query goes to: host when given, else the
    // central manager of the cluster ZV_CLUSTER_LIST names (its cluster
    // stanza's CENTRAL_MANAGER_HOST and CENTRAL_MANAGER_PORT), else the
    // active one: the host the record file Zorva_CM in LOG_DIRECTORY names,
    // or the first of CENTRAL_MANAGER_LIST. False with why when there is
    // none. Expects the configuration loaded.
    static bool centralManager(const char *host, QueryTarget &target, string &why);
    // The job-queue daemon (ZV_SCHEDD: SCHEDD_STREAM_PORT) or the execution
    // daemon (ZV_STARTD: STARTD_STREAM_PORT) of host, over TCP. False with
    // why for no host or another daemon. Expects the configuration loaded.
    static bool daemonOf(ZV_Daemon daemon, const char *host, QueryTarget &target, string &why);

    // The host the record file in that folder names; empty when the file is
    // missing or holds no host name.
    static string readCmRecord(const char *folder);

    static constexpr const char *CM_RECORD_FILE = "Zorva_CM";
    static constexpr int CM_RECORD_BYTES = 256;
};
