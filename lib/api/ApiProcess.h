// Bodies: platform/zvapi/api/ApiProcess.cpp.
// The process object of a command-line tool: made once, by the first
// command object or ApiProcess::create, it reads the configuration and
// knows the invoking user. A tool is single-threaded; nothing here locks.
#pragma once

#include "lib/fwork/ZvNetProcess.h"
#include "lib/util/String.h"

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

private:
    ApiProcess();

    string processEuidName;
    // The master configuration file the configuration was read from.
    string zorva_cfg;
};
