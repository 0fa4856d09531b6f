// The query level of the status tools.
#pragma once

enum QueryLevel {
    CLUSTER_LEVEL = 0,
    MACHINE_GROUP_LEVEL = 1,
    MACHINE_LEVEL = 2,
    ACROSS_SUPER_LEVEL = 3,
    SUPER_LEVEL = 4,
};

// Sets level from ZORVA_STATUS_LEVEL when it holds a level word ("CLUSTER",
// "MACHINE_GROUP", "MACHINE", "ACROSS_SUPER", "SUPER", any case); any other
// value, or none, leaves it.
void initialQueryLevel(QueryLevel &level);
// Sets level from the word at the cursor, which stays; 0 then, 1 (level
// left) for a null array, a null word or a word that names no level.
int parseQueryLevel(char **&cursor, QueryLevel &level);
