// Bodies: platform/zvapi/api/ApiProcess.cpp.
// The process object of a command-line tool: made once, by the first
// command object or ApiProcess::create, it reads the configuration and
// knows the invoking user. A tool is single-threaded; nothing here locks.
#pragma once

#include <memory>

#include "lib/fwork/ZvNetProcess.h"
#include "lib/sdo/ChangeBits.h"
#include "lib/util/String.h"

// The record a process object holds for its requests: its local-domain flag,
// which a query tool clears before its first query, and the change marks of
// its attributes.
struct ApiProcessRecord {
    int local_domain = 0;
    ChangeBits changes{static_cast<ZV_Specification>(ZV_VarLocalDomain - 1), ZV_VarLocalDomain};
};

// The security credential of a process whose configuration was read: the
// MUNGE credential of the invoking user on the cluster's munged.
class SecurityCredential {
public:
    explicit SecurityCredential(const string &munge_socket) : socket(munge_socket) {}
    // 0 when munged makes a credential for this process; else -1, with the
    // reason logged.
    int check();

private:
    string socket;
};

class ApiProcess : public ZvNetProcess {
public:
    // The tool's process object; null until create made it.
    static ApiProcess *theApiProcess;

    // Makes the process object when there is none and, when load_config is
    // set and no configuration is held yet, reads the configuration:
    // afterwards ZvNetProcess::theConfig is non-null exactly when it could
    // be read, and ZvConfig::this_cluster is the local cluster.
    static ApiProcess *create(int load_config);

    ~ApiProcess() override;

    // The invoking user: the name of the real uid ("" when the user
    // database knows none).
    const string &getProcessUidName() override { return processEuidName; }
    ZvConfig *allocateConfig() override;

    // What a tool inherits where a daemon differs.
    int get_max_log_size() override { return 65536; }
    int get_max_logbuffer_size() override { return 0; }
    int get_trunc_on_open() override { return 0; }
    int transactionOrigin() override { return 0; }
    const char *myName() override { return "ZvNetProcess"; }
    const char *myDCEName() override { return "ZvNetProcess_DCE"; }
    void handleSigint() override {}
    void handleSigterm() override {}
    void handleSighup() override {}

    // The descriptor a tool listens on for returned data; closed at the end
    // when above 0.
    int listenSocket = -1;
    ApiProcessRecord record;
    // Made with the configuration; null without one.
    std::unique_ptr<SecurityCredential> credential;

private:
    ApiProcess();

    string processEuidName;
    // The master configuration file the configuration was read from.
    string zorva_cfg;
};
