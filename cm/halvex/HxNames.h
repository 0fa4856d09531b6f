// Name tables of the Halvex enumerations, constant for the life of the
// process.
#pragma once

extern const char *const DIMENSION_STRINGS[5];
extern const char *const MIDPLANE_INUSE_STRINGS[3];
extern const char *const HARDWARE_STATE_STRINGS[4];
extern const char *const NODEBOARD_QUADRANT_STRINGS[4];
extern const char *const PORTS_SETTING_STRINGS[3];
extern const char *const CONNECTIVITY_LETTERS[3];
extern const char *const HXV_NODE_CONFIGURATION_DEFAULT;

// The letter of a dimension, "A" to "E".
const char *dimensionToString(int dimension);
