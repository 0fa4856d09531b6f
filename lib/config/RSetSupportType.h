// How a machine supports resource sets: none, sets the administrator
// defines, or sets built from the consumable CPUs a step asks for.
#pragma once

enum RSetSupportType : int {
    RSET_MCM_AFFINITY = 0,
    RSET_CONS_CPUS = 1,
    RSET_USER_DEFINED = 2,
    RSET_NONE = 3,
};
