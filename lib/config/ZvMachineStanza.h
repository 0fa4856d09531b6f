// ZvMachineStanza: a machine stanza. The machine objects themselves belong
// to the machine registry, which makes and updates them from these stanzas
// (ZvConfig::set_machine_observer).
#pragma once

#include "lib/config/ConfigStanza.h"

class ZvMachineStanza : public ConfigStanza {
public:
    enum Keyword : int {
#define ZV_CFG ZV_CFG_INDEX
#include "lib/config/MachineKeywords.def"
#undef ZV_CFG
        KW_COUNT
    };

    ZvMachineStanza() : ConfigStanza("machine", KEYWORDS, KW_COUNT) {}
    ZV_Type sub_type() override {
        return ZV_MachineStanzaType;
    }
    ZV_Type stanza_type() override {
        return ZV_MachineType;
    }
    const char *type_name() const override {
        return "ZvMachineStanza";
    }

#define ZV_CFG ZV_CFG_ACCESSOR
#include "lib/config/MachineKeywords.def"
#undef ZV_CFG

    static const ConfigKeyword KEYWORDS[];
};
