// The system's own part of ZvConfig: the release of what it references.
#include "lib/config/ZvConfig.h"

#include "lib/config/ZvMCluster.h"

ZvConfig::~ZvConfig() {
    for (int i = 0; i < mcluster_vector.size(); i++)
        mcluster_vector[i]->rel_ref("ZvConfig::~ZvConfig()");
}
