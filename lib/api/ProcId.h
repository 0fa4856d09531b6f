// Bodies: platform/zvapi/api/ProcId.cpp.
// Job and step identifiers of the tools' command lines, host names as the
// configuration spells them, and the ASCII check of command-line words.
#pragma once

#include "lib/util/String.h"

// One job or step: `cluster` the job number (0 ends a list of records),
// `proc` the step number (-1 the whole job), `from_host` the host the job
// was submitted from (a heap text owned by the record's holder, or null).
struct PROC_ID {
    int cluster;
    int proc;
    char *from_host;
};

// The canonical name of the local host; the tools copy their process
// object's official host name into it once the configuration is loaded.
// Empty until then, and ConvertToProcId falls back to gethostname.
extern char OfficialHostname[256];

// Parses "host.jobid.stepid", "host.jobid", "jobid.stepid" or "jobid" into
// id (from_host a new heap text). The host is the longest leading run of
// dot-separated parts that names a configured machine; when none does, the
// parts left of the numeric tail are the host, and a word of numbers alone
// is a job of the local host. 0 on success, -1 when the word is not an
// identifier (id is then untouched).
int ConvertToProcId(const char *word, PROC_ID *id);

// Replaces name by the configured machine's name when the configuration
// names that machine (exact, short or domain-qualified form); otherwise the
// name stays. No address look-up is made.
void adjustHostName(string &name);

// Non-zero when word holds a byte outside the ASCII set; program names the
// caller (kept for the message a caller prints).
int nls_verify_string(const char *program, const char *word);
