// The library's keyword tables, made from the table files.
#include <cstdint>

#include "lib/config/ZvClass.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvGroup.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/config/ZvUser.h"

#define ZV_CFG ZV_CFG_ENTRY

const ConfigKeyword ZvCluster::KEYWORDS[] = {
#include "lib/config/ClusterKeywords.def"
};
const ConfigKeyword ZvUser::KEYWORDS[] = {
#include "lib/config/UserKeywords.def"
};
const ConfigKeyword ZvGroup::KEYWORDS[] = {
#include "lib/config/UserKeywords.def"
};
const ConfigKeyword ZvClass::KEYWORDS[] = {
#include "lib/config/ClassKeywords.def"
};
const ConfigKeyword ZvClassUser::KEYWORDS[] = {
#include "lib/config/ClassUserKeywords.def"
};
const ConfigKeyword ZvMachineStanza::KEYWORDS[] = {
#include "lib/config/MachineKeywords.def"
};
const ConfigKeyword ZvMCluster::KEYWORDS[] = {
#include "lib/config/MClusterKeywords.def"
};

#undef ZV_CFG
