// The library's part of a multi-cluster record: its configured flags and its
// stream form.
#include "lib/config/ZvMCluster.h"

// Keeps the flags of a multi-cluster record in step with its configured values and carries them
// through the stream. The flags word mixes configured bits with running state, so it is read and
// changed under cluster_cm_lock. Other specifications are left to ConfigStanza.
const ZV_Specification ZvMCluster::ATTRIBUTES[] = {ZV_VarConfigName, ZV_VarConfigStatements,
                                                   ZV_VarClusterFlags, ZV_SpecEnd};

ZvMCluster::ZvMCluster()
    : ConfigStanza("cluster", KEYWORDS, KW_COUNT),
      cluster_cm_lock(1, 0, Semaphore::SEM_DEFAULT),
      flags(0),
      change_bits(static_cast<ZV_Specification>(ZV_VarClusterFlags - 1), ZV_VarClusterFlags) {
    attribute_list = ATTRIBUTES;
}

void ZvMCluster::valuesChanged() {
    ZV_LOCK_WRITE(cluster_cm_lock, CLUSTER_CM_LOCK);
    // Only the two configured bits are cleared and derived anew; CLUSTER_UP and CM_ADDRESS_KNOWN
    // survive a change of values.
    flags &= ~(MAIN_SCALE_ACROSS | ALLOWS_SCALE_ACROSS);
    if (get_main_scale_across_cluster_setting()) flags |= MAIN_SCALE_ACROSS;
    if (get_allow_scale_across_jobs_setting()) flags |= ALLOWS_SCALE_ACROSS;
    ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
}

Element *ZvMCluster::fetch(ZV_Specification spec) {
    if (spec != ZV_VarClusterFlags) return ConfigStanza::fetch(spec);
    ZV_LOCK_READ(cluster_cm_lock, CLUSTER_CM_LOCK);
    int f = flags;
    ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
    return Element::allocate_int(f);
}

int ZvMCluster::do_insert(ZV_Specification spec, Element *el) {
    if (spec != ZV_VarClusterFlags) return ConfigStanza::do_insert(spec, el);
    ZV_LOCK_WRITE(cluster_cm_lock, CLUSTER_CM_LOCK);
    // Replaces the whole word, state bits included, and drops bits outside the four named here.
    flags =
        el->to_int() & (MAIN_SCALE_ACROSS | ALLOWS_SCALE_ACROSS | CLUSTER_UP | CM_ADDRESS_KNOWN);
    ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
    return 1;
}
