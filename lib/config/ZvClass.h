// ZvClass: a class stanza, with its per-user substanzas (ZvClassUser). The
// reading supplies a "default" substanza to every class that has none.
//
// Stream form: the stanza's, then each substanza as ZV_VarConfigSubstanza.
#pragma once

#include <cstdint>

#include "lib/config/ConfigStanza.h"
#include "lib/util/SimpleVector.h"

class ZvClassUser : public ConfigStanza {
public:
    enum Keyword : int {
#define ZV_CFG ZV_CFG_INDEX
#include "lib/config/ClassUserKeywords.def"
#undef ZV_CFG
        KW_COUNT
    };

    ZvClassUser() : ConfigStanza("user", KEYWORDS, KW_COUNT) {}
    ZV_Type sub_type() override {
        return ZV_ClassUserType;
    }
    const char *type_name() const override {
        return "ZvClassUser";
    }

#define ZV_CFG ZV_CFG_ACCESSOR
#include "lib/config/ClassUserKeywords.def"
#undef ZV_CFG

    static const ConfigKeyword KEYWORDS[];
};

class ZvClass : public ConfigStanza {
public:
    enum Keyword : int {
#define ZV_CFG ZV_CFG_INDEX
#include "lib/config/ClassKeywords.def"
#undef ZV_CFG
        KW_COUNT
    };

    ZvClass() : ConfigStanza("class", KEYWORDS, KW_COUNT), substanzas(0, 5) {}
    ~ZvClass() override;
    ZV_Type sub_type() override {
        return ZV_ClassType;
    }
    const char *type_name() const override {
        return "ZvClass";
    }

#define ZV_CFG ZV_CFG_ACCESSOR
#include "lib/config/ClassKeywords.def"
#undef ZV_CFG

    // Takes a reference on sub; 0 when a substanza of that name exists.
    int addSubstanza(ZvClassUser *sub);
    // True when the class's Halvex steps may use the midplane at location:
    // HX_MIDPLANES is empty or names it exactly.
    bool canUseHxClass(const string &location) const;
    // The most a task (node_level false: MAX_RESOURCES) or a node
    // (MAX_NODE_RESOURCES) may ask of the resource name (any case): true
    // with the amount when the class names it; items that do not read as
    // NAME(AMOUNT) are passed over.
    bool maxResource(bool node_level, const char *name, uint64_t &amount) const;
    ZvConfig *find_substanza(const char *sub_name, ZV_Type type) override;
    SimpleVector<ZvConfig *> *select_substanza_list(ZV_Type type) override {
        return type == ZV_ClassUserType ? &substanzas : nullptr;
    }

    int encode(NetStream &s) override;
    int do_insert(ZV_Specification spec, Element *el) override;

    static const ConfigKeyword KEYWORDS[];

private:
    SimpleVector<ZvConfig *> substanzas;  // ZvClassUser, referenced
};

// Whether the class admits the user, respectively the group: the class's
// stanza (else the "default" class stanza) does not exclude it and, when
// its include list is not empty, includes it. 0 also when no stanza
// answers. Take the stanza from the configuration in force.
int parse_user_in_class(const char *user, const char *class_name);
int parse_group_in_class(const char *group, const char *class_name);
