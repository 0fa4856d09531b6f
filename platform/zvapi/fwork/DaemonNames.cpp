#include "lib/fwork/DaemonNames.h"

const char *const masterName = "Zorva_master";
const char *const masterName_DCE = "zorva_master";
const char *const MasterService = "Zorva_master";
