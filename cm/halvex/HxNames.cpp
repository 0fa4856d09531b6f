#include "cm/halvex/HxNames.h"

const char *const DIMENSION_STRINGS[5] = {"A", "B", "C", "D", "E"};
const char *const MIDPLANE_INUSE_STRINGS[3] = {"NotInUse", "AllInUse", "Subdivided"};
const char *const HARDWARE_STATE_STRINGS[4] = {"AVAILABLE", "MISSING", "ERROR", "SERVICE"};
const char *const NODEBOARD_QUADRANT_STRINGS[4] = {"Q1", "Q2", "Q3", "Q4"};
const char *const PORTS_SETTING_STRINGS[3] = {"In", "Out", "Both"};
const char *const CONNECTIVITY_LETTERS[3] = {"T", "M", "E"};
const char *const HXV_NODE_CONFIGURATION_DEFAULT = "QXLDefault";

const char *dimensionToString(int dimension) {
    return DIMENSION_STRINGS[dimension];
}
