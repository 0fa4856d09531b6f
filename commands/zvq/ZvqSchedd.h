// The job-queue daemons zvq -x asks: the active ones, and one record per
// daemon host saying which jobs and steps that daemon is asked for.
#pragma once

#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

// One daemon host and what it is asked for; a heap block, its texts and
// lists C heap texts (FreeScheddRecords).
typedef struct _zvq_schedd_record {
    char *schedd_host;
    char **job_list;   // null-terminated job identifiers, or null
    char **step_list;  // null-terminated step identifiers, or null
    char **user_list;  // always null
} ZVQ_SCHEDD_RECORD;

// The job-queue daemon state that counts as down (ZV_MachineScheddState).
constexpr int SCHEDD_STATE_DOWN = 7;

// Appends the names of the machines whose job-queue daemon is not down, as
// the central manager's machine query (32) tells; their number, 0 when no
// machine came without an error, -1 when none came with -6. A failure to
// reach the central manager prints 7315-301 and exits 1.
int getActiveScheddList(SimpleVector<string> &schedds);

// The records, a null-terminated array in the order their hosts were first
// met: from the job and step identifiers (either may be null) the daemons
// that hold them, as the central manager's job-queue query (147) says;
// without either, one record per host of host_list, or, with none, one of
// the local machine. unused is not read.
ZVQ_SCHEDD_RECORD **CreateScheddRecords(char **job_list, char **step_list, char **host_list,
                                        char **unused);

// Frees the array, its records and their texts; a null array is nothing.
void FreeScheddRecords(ZVQ_SCHEDD_RECORD **records);
