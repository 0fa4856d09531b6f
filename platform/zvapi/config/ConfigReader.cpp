// The library's reader of the master file and the global configuration file.
#include "lib/config/ConfigReader.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/config/ZvClass.h"
#include "lib/config/ZvGroup.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/config/ZvUser.h"
#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"

namespace {

// Logs the refusal; -1.
int refuse(const char *path, int line, const char *reason) {
    dprintfx(DBG_ALWAYS, "%s, line %d: %s; the configuration is not read.\n", path, line, reason);
    return -1;
}

// The file, opened for reading when it is a regular file; else null, logged.
FILE *openRegular(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = fd < 0 ? errno : EINVAL;
        dprintfx(DBG_ALWAYS,
                 "Cannot open the configuration file %s: %s; the configuration is not read.\n",
                 path, fd >= 0 ? "not a regular file" : strerror(err));
        if (fd >= 0) close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) close(fd);
    return f;
}

char *trim(char *p) {
    while (*p == ' ' || *p == '\t') p++;
    char *end = p + strlen(p);
    while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) *--end = '\0';
    return p;
}

bool isKeyword(const char *key) {
    if (*key == '\0') return false;
    for (const char *p = key; *p != '\0'; p++)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
              *p == '_'))
            return false;
    return true;
}

// One line at a time, each bounded by ConfigReader::MAX_LINE.
class LineReader {
public:
    LineReader(FILE *f, const char *path) : file(f), path(path), buf(ConfigReader::MAX_LINE + 2) {}
    ~LineReader() { fclose(file); }

    // 1 with the next line trimmed in text, 0 at the end, -1 refused.
    int next(char *&text) {
        if (fgets(buf.data(), static_cast<int>(buf.size()), file) == nullptr) {
            if (!ferror(file)) return 0;
            return refuse(path, number + 1, strerror(errno));
        }
        number++;
        size_t n = strlen(buf.data());
        if (n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
        if (n > static_cast<size_t>(ConfigReader::MAX_LINE)) {
            string reason;
            dprintfToBuf(reason, "the line is longer than %d characters", ConfigReader::MAX_LINE);
            return refuse(path, number, reason.c_str());
        }
        text = trim(buf.data());
        return 1;
    }
    int line() const { return number; }

private:
    FILE *file;
    const char *path;
    std::vector<char> buf;
    int number = 0;
};

// Splits "key = value"; false when the line holds no "=".
bool splitStatement(char *text, char *&key, char *&value) {
    char *eq = strchr(text, '=');
    if (eq == nullptr) return false;
    *eq = '\0';
    key = trim(text);
    value = trim(eq + 1);
    return true;
}

struct StanzaKind {
    const char *word;
    ZV_Type type;
    ConfigStanza *(*create)();
};

const StanzaKind KINDS[] = {
    {"user", ZV_UserType, [] { return static_cast<ConfigStanza *>(new ZvUser); }},
    {"group", ZV_GroupType, [] { return static_cast<ConfigStanza *>(new ZvGroup); }},
    {"class", ZV_ClassType, [] { return static_cast<ConfigStanza *>(new ZvClass); }},
    {"machine", ZV_MachineType, [] { return static_cast<ConfigStanza *>(new ZvMachineStanza); }},
    {"cluster", ZV_MClusterType, [] { return static_cast<ConfigStanza *>(new ZvMCluster); }},
};

const StanzaKind *kindOf(const char *word) {
    for (const StanzaKind &k : KINDS)
        if (strcasecmpx(k.word, word) == 0) return &k;
    return nullptr;
}

}  // namespace

ConfigReader::ConfigReader() : _cluster(new ZvCluster), _stanzas(0, 5), local(nullptr) {
    _cluster->get_ref("ConfigReader::ConfigReader");
}

ConfigReader::~ConfigReader() {
    for (int i = 0; i < _stanzas.size(); i++) _stanzas[i]->rel_ref("ConfigReader::~ConfigReader");
    _cluster->rel_ref("ConfigReader::~ConfigReader");
}

int ConfigReader::readMasterFile(const char *path, ZvMasterConfig &out) {
    static const char *const KEYS[] = {"ZorvaUserid", "ZorvaGroupid", "ZorvaConfig", "ZorvaDB"};
    FILE *f = openRegular(path);
    if (f == nullptr) return -1;
    LineReader lines(f, path);
    out = ZvMasterConfig();
    out.path = path;
    string *fields[] = {&out.userid, &out.groupid, &out.config, &out.db};
    char *text = nullptr;
    int rc;
    while ((rc = lines.next(text)) > 0) {
        if (*text == '\0' || *text == '#') continue;
        char *key = nullptr;
        char *value = nullptr;
        if (!splitStatement(text, key, value) || !isKeyword(key)) {
            return refuse(path, lines.line(), "not a \"keyword = value\" statement");
        }
        int k = 0;
        while (k < 4 && strcasecmpx(KEYS[k], key) != 0) k++;
        if (k == 4) {
            dprintfx(DBG_ALWAYS,
                     "%s, line %d: %s is not a master configuration keyword; it is ignored.\n",
                     path, lines.line(), key);
            continue;
        }
        *fields[k] = value;
        if (k == 0) out.userid_line = lines.line();
    }
    return rc < 0 ? -1 : 0;
}

int ConfigReader::globalFilePath(const ZvMasterConfig &master, string &path) {
    if (!master.config.empty()) {
        const char *slash = strrchrx(master.path.c_str(), '/');
        if (master.config[0] == '/' || slash == nullptr)
            path = master.config;
        else
            path = string(master.path.c_str(), static_cast<int>(slash - master.path.c_str()) + 1) +
                   master.config;
        return 0;
    }
    if (!master.db.empty()) {
        dprintfx(DBG_ALWAYS,
                 "%s names the configuration database %s and no ZorvaConfig file; only "
                 "configuration files are "
                 "read here; the configuration is not read.\n",
                 master.path.c_str(), master.db.c_str());
        return -1;
    }
    if (master.userid.empty()) {
        dprintfx(DBG_ALWAYS,
                 "%s names neither ZorvaConfig nor ZorvaUserid; the configuration is not read.\n",
                 master.path.c_str());
        return -1;
    }
    struct passwd pw;
    struct passwd *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwnam_r(master.userid.c_str(), &pw, buf.data(), buf.size(), &found) != 0 ||
        found == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "%s, line %d: the ZorvaUserid %s is not a known user; the configuration is not "
                 "read.\n",
                 master.path.c_str(), master.userid_line, master.userid.c_str());
        return -1;
    }
    path = string(pw.pw_dir) + "/Zorva_config";
    return 0;
}

ConfigStanza *ConfigReader::find(ZV_Type type, const char *stanza_name) {
    auto it = by_name.find({type, stanza_name});
    return it != by_name.end() ? it->second : nullptr;
}

ConfigStanza *ConfigReader::add(ConfigStanza *s, const char *stanza_name) {
    s->init(stanza_name);
    s->get_ref("ConfigReader::add");
    _stanzas.insert(s);
    by_name[{s->stanza_type(), stanza_name}] = s;
    return s;
}

int ConfigReader::readGlobalFile(const char *path) {
    FILE *f = openRegular(path);
    if (f == nullptr) return -1;
    LineReader lines(f, path);
    ConfigStanza *top = nullptr;  // the stanza open at the outer level
    ConfigStanza *sub = nullptr;  // the substanza open inside it
    int top_line = 0;
    int sub_line = 0;
    char *text = nullptr;
    int rc;
    string reason;
    while ((rc = lines.next(text)) > 0) {
        int line = lines.line();
        if (*text == '\0' || *text == '#') continue;
        if (strcmp(text, "}") == 0) {
            if (sub != nullptr)
                sub = nullptr;
            else if (top != nullptr)
                top = nullptr;
            else
                return refuse(path, line, "\"}\" closes no stanza");
            continue;
        }
        char *key = nullptr;
        char *value = nullptr;
        if (splitStatement(text, key, value)) {
            if (!isKeyword(key)) {
                dprintfToBuf(reason, "\"%s\" is not a keyword", key);
                return refuse(path, line, reason.c_str());
            }
            ConfigStanza *target = sub != nullptr ? sub : top != nullptr ? top : _cluster;
            target->readStatement(key, value, path, line);
            continue;
        }
        size_t len = strlen(text);
        if (len == 0 || text[len - 1] != '{')
            return refuse(path, line, "not a statement, a stanza header or \"}\"");
        text[len - 1] = '\0';
        char *save = nullptr;
        char *word = strtok_r(text, " \t", &save);
        char *stanza_name = word != nullptr ? strtok_r(nullptr, " \t", &save) : nullptr;
        if (word == nullptr || stanza_name == nullptr || strtok_r(nullptr, " \t", &save) != nullptr)
            return refuse(path, line, "a stanza header is a type, a name and \"{\"");
        const StanzaKind *kind = kindOf(word);
        if (kind == nullptr) {
            dprintfToBuf(reason, "\"%s\" is not a stanza type", word);
            return refuse(path, line, reason.c_str());
        }
        if (top != nullptr) {
            if (sub != nullptr || top->stanza_type() != ZV_ClassType || kind->type != ZV_UserType) {
                dprintfToBuf(reason, "a %s stanza cannot be inside the %s stanza %s (line %d)",
                             kind->word, top->stanza_word(), top->getMyName().c_str(),
                             sub != nullptr ? sub_line : top_line);
                return refuse(path, line, reason.c_str());
            }
            auto *cls = static_cast<ZvClass *>(top);
            auto *user = new ZvClassUser;
            user->init(stanza_name);
            if (!cls->addSubstanza(user)) {
                delete user;
                dprintfToBuf(reason, "the class %s has the user substanza %s twice",
                             cls->getMyName().c_str(), stanza_name);
                return refuse(path, line, reason.c_str());
            }
            sub = user;
            sub_line = line;
            continue;
        }
        if (find(kind->type, stanza_name) != nullptr) {
            dprintfToBuf(reason, "the %s stanza %s is given twice", kind->word, stanza_name);
            return refuse(path, line, reason.c_str());
        }
        top = add(kind->create(), stanza_name);
        top_line = line;
    }
    if (rc < 0) return -1;
    if (top != nullptr) {
        ConfigStanza *open_one = sub != nullptr ? sub : top;
        dprintfToBuf(reason, "the %s stanza %s opened at line %d is not closed",
                     open_one->stanza_word(), open_one->getMyName().c_str(),
                     sub != nullptr ? sub_line : top_line);
        return refuse(path, lines.line(), reason.c_str());
    }
    for (int i = 0; i < _stanzas.size(); i++) {
        if (_stanzas[i]->stanza_type() != ZV_MClusterType) continue;
        auto *mc = static_cast<ZvMCluster *>(_stanzas[i]);
        if (!mc->get_local()) continue;
        if (local != nullptr) {
            dprintfToBuf(reason, "the cluster stanzas %s and %s are both marked LOCAL",
                         local->getMyName().c_str(), mc->getMyName().c_str());
            return refuse(path, lines.line(), reason.c_str());
        }
        local = mc;
    }
    if (local == nullptr) {
        for (int i = 0; i < _stanzas.size(); i++)
            if (_stanzas[i]->stanza_type() == ZV_MClusterType) {
                dprintfx(DBG_ALWAYS,
                         "%s: no cluster stanza is marked LOCAL; this cluster takes no part in the "
                         "multi-cluster.\n",
                         path);
                break;
            }
    }
    addDefaults();
    // Once per stanza, after its last statement. The cluster-wide values
    // are derived further only by the cluster that takes them over.
    for (int i = 0; i < _stanzas.size(); i++) _stanzas[i]->valuesRead();
    return 0;
}

// The central manager relies on a "default" user, group and class stanza and
// a "default" user substanza in every class.
void ConfigReader::addDefaults() {
    static const ZV_Type TYPES[] = {ZV_UserType, ZV_GroupType, ZV_ClassType};
    for (ZV_Type type : TYPES) {
        if (find(type, ZvConfig::DEFAULT_NAME) != nullptr) continue;
        for (const StanzaKind &k : KINDS)
            if (k.type == type) add(k.create(), ZvConfig::DEFAULT_NAME);
    }
    for (int i = 0; i < _stanzas.size(); i++) {
        if (_stanzas[i]->stanza_type() != ZV_ClassType) continue;
        auto *cls = static_cast<ZvClass *>(_stanzas[i]);
        ZvConfig *existing = cls->find_substanza(ZvConfig::DEFAULT_NAME, ZV_ClassUserType);
        if (existing != nullptr) {
            existing->rel_ref("ConfigReader::addDefaults");
            continue;
        }
        auto *user = new ZvClassUser;
        user->init(ZvConfig::DEFAULT_NAME);
        cls->addSubstanza(user);
    }
}
