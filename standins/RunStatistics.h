// The resource statistics the execution stand-in answers for a step whose
// run is under way: what the kernel shows of the run's process (its leader,
// not its children), read from /proc.
#pragma once

#include <sys/types.h>

#include <string>

class OstrabStat;

// Fills the figures of stat from the process pid: the CPU time it used
// (utime and stime) and its share of one CPU since it started, its resident
// set now and at its peak (VmRSS, VmHWM), its virtual size now and at its
// peak (VmSize, VmPeak) and its huge pages (HugetlbPages), in kilobytes.
// False with why when the process cannot be read (it ended meanwhile).
bool measureRun(pid_t pid, OstrabStat &stat, std::string &why);
