// ZvMCluster: one cluster of a multi-cluster, from a cluster stanza, with
// the state the system keeps about it. Its flag word:
//   0x1 the main scale-across cluster, 0x2 takes scale-across jobs (both
//   from the configuration), 0x4 its central manager is up, 0x8 the address
//   of its central manager is known.
// A re-read updates the record of a cluster that stays configured in place,
// so the up state survives it.
//
// Stream form: the stanza's, then the flag word (ZV_VarClusterFlags).
#pragma once

#include "lib/config/ConfigStanza.h"
#include "lib/sdo/ChangeBits.h"

class ZvMCluster : public ConfigStanza {
public:
    enum Keyword : int {
#define ZV_CFG ZV_CFG_INDEX
#include "lib/config/MClusterKeywords.def"
#undef ZV_CFG
        KW_COUNT
    };

    enum Flags : int {
        MAIN_SCALE_ACROSS = 0x1,
        ALLOWS_SCALE_ACROSS = 0x2,
        CLUSTER_UP = 0x4,
        CM_ADDRESS_KNOWN = 0x8,
    };

    ZvMCluster();
    ZV_Type sub_type() override {
        return ZV_MClusterType;
    }
    const char *type_name() const override {
        return "ZvMCluster";
    }

#define ZV_CFG ZV_CFG_ACCESSOR
#include "lib/config/MClusterKeywords.def"
#undef ZV_CFG

    // Sets or clears the up flag and marks ZV_VarClusterFlags changed in
    // either case; 1 when the flag changed. Takes and releases
    // cluster_cm_lock (write).
    int set_cluster_up(int up) {
        ZV_LOCK_WRITE(cluster_cm_lock, CLUSTER_CM_LOCK);
        int before = flags;
        flags = up ? flags | CLUSTER_UP : flags & ~CLUSTER_UP;
        change_bits.setChangeBit(ZV_VarClusterFlags);
        int changed = before != flags;
        ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
        return changed;
    }
    // Whether any bit of mask is set. Takes and releases cluster_cm_lock
    // (read).
    int flagIsSet(int mask) {
        ZV_LOCK_READ(cluster_cm_lock, CLUSTER_CM_LOCK);
        int set = (flags & mask) != 0;
        ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
        return set;
    }
    int get_main_scale_across_cluster() {
        return flagIsSet(MAIN_SCALE_ACROSS);
    }
    int get_allow_scale_across_jobs() {
        return flagIsSet(ALLOWS_SCALE_ACROSS);
    }
    int get_cluster_up() {
        return flagIsSet(CLUSTER_UP);
    }

    ChangeBits &changeBits() {
        return change_bits;
    }

    using ConfigStanza::fetch;
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;

    static const ConfigKeyword KEYWORDS[];

protected:
    // The configured flags follow the statements. Takes and releases
    // cluster_cm_lock (write).
    void valuesChanged() override;

private:
    static constexpr const char *CLUSTER_CM_LOCK = "cluster_cm_lock";
    static const ZV_Specification ATTRIBUTES[];

    Semaphore cluster_cm_lock;
    // State below is protected by cluster_cm_lock.
    int flags;
    ChangeBits change_bits;
};
