// ZvUser: a user stanza.
#pragma once

#include "lib/config/ConfigStanza.h"

// Expands one list, UserKeywords.def, into both the Keyword enumerators and the accessors, so the
// two stay in step; KW_COUNT, last in the enum, gives ConfigStanza the number of keywords.
class ZvUser : public ConfigStanza {
public:
    enum Keyword : int {
#define ZV_CFG ZV_CFG_INDEX
#include "lib/config/UserKeywords.def"
#undef ZV_CFG
        KW_COUNT
    };

    ZvUser() : ConfigStanza("user", KEYWORDS, KW_COUNT) {}
    ZV_Type sub_type() override {
        return ZV_UserType;
    }
    const char *type_name() const override {
        return "ZvUser";
    }

#define ZV_CFG ZV_CFG_ACCESSOR
#include "lib/config/UserKeywords.def"
#undef ZV_CFG

    static const ConfigKeyword KEYWORDS[];
};
