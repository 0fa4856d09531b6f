// Bodies: platform/zvapi/api/ZvAdmin.cpp.
// What the tools ask about the invoking user and the clusters, and the
// sending of a request to another cluster's central manager. These answers
// only choose a tool's messages: the central manager decides on the
// requester its credential proves.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/config/ZvHoldParms.h"

class ApiProcess;

// Non-zero when the invoking user (the real uid) administers the cluster:
// under SEC_MECHANISM "AEGIX" a member of SEC_ADMIN_GROUP, else a name of
// ZORVA_ADMIN. 0 without a configuration.
int user_is_zv_administrator(ApiProcess *process);

// Non-zero when name is the local cluster's (the cluster stanza that says
// LOCAL); 0 without cluster stanzas.
int isThisMyLocalCluster(const char *name);

// Sends the request to the central manager of the cluster stanza named
// cluster_name (its CENTRAL_MANAGER_HOST and CENTRAL_MANAGER_PORT): 1 when
// it accepted the request; else what the command object's sendTransaction
// gives, its error written to standard error after program.
int sendRemoteCommand(ZvCancelParms *parms, const char *cluster_name, const char *program);
int sendRemoteCommand(ZvHoldParms *parms, const char *cluster_name, const char *program);
