/*
 * Defines the daemon name strings shared by the program; masterName and masterName_DCE differ only
 * in the case of the first letter.
 */
#include "lib/fwork/DaemonNames.h"

const char *const masterName = "Zorva_master";
const char *const masterName_DCE = "zorva_master";
const char *const MasterService = "Zorva_master";

const char *const scheddName = "Zorva_schedd";
const char *const startdName = "Zorva_startd";
const char *const kbddName = "Zorva_kbdd";
const char *const regmgrName = "Zorva_region_mgr";
const char *const resdName = "Zorva_resource_mgr";
const char *const starterName = "Zorva_starter";
