// ZvGroup: a group stanza; its keywords are a user stanza's.
#pragma once

#include "lib/config/ConfigStanza.h"

// Includes one keyword list twice, inside the enum and again for the accessors, so an entry added
// to UserKeywords.def reaches both.
class ZvGroup : public ConfigStanza {
public:
    enum Keyword : int {
#define ZV_CFG ZV_CFG_INDEX
#include "lib/config/UserKeywords.def"
#undef ZV_CFG
        // Must stay after the included entries: the constructor passes it to ConfigStanza along
        // with KEYWORDS.
        KW_COUNT
    };

    ZvGroup() : ConfigStanza("group", KEYWORDS, KW_COUNT) {}
    ZV_Type sub_type() override {
        return ZV_GroupType;
    }
    const char *type_name() const override {
        return "ZvGroup";
    }

#define ZV_CFG ZV_CFG_ACCESSOR
#include "lib/config/UserKeywords.def"
#undef ZV_CFG

    static const ConfigKeyword KEYWORDS[];
};
