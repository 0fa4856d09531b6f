// The library's reader of the configuration files (docs/configuration.md):
// the master file, and the global configuration file into new objects that
// ZvConfig::read_config then puts in force. Every refusal is logged with the
// file and the line; a refused file leaves nothing half read in force.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "lib/config/ConfigStanza.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class ConfigReader {
public:
    // Longest line taken, without its end of line.
    static constexpr int MAX_LINE = 4096;

    ConfigReader();
    ~ConfigReader();
    ConfigReader(const ConfigReader &) = delete;
    ConfigReader &operator=(const ConfigReader &) = delete;

    // 0, or -1 when the file cannot be read or is refused.
    static int readMasterFile(const char *path, ZvMasterConfig &out);
    // The global configuration file the master file names: ZorvaConfig
    // (relative to the master file's folder), else "Zorva_config" in the home
    // folder of ZorvaUserid. 0, or -1 when neither can be had.
    static int globalFilePath(const ZvMasterConfig &master, string &path);

    // Reads the global configuration file; 0, or -1. On success every
    // user, group and class type has a "default" stanza and every class a
    // "default" user substanza.
    int readGlobalFile(const char *path);

    // What was read: the cluster-wide statements with their values (what
    // depends on several of them is derived only by the cluster that takes
    // them over), the stanzas in file order (each referenced by the reader),
    // and the record marked LOCAL or null.
    ZvCluster *cluster() { return _cluster; }
    SimpleVector<ConfigStanza *> &stanzas() { return _stanzas; }
    ZvMCluster *localCluster() { return local; }

private:
    ConfigStanza *find(ZV_Type type, const char *stanza_name);
    ConfigStanza *add(ConfigStanza *s, const char *stanza_name);
    void addDefaults();

    ZvCluster *_cluster;
    SimpleVector<ConfigStanza *> _stanzas;
    std::map<std::pair<int, std::string>, ConfigStanza *> by_name;  // the same stanzas
    ZvMCluster *local;
};
