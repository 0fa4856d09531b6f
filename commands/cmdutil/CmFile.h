// The reader of the central-manager record file "Zorva_CM" in the log
// directory, which holds the host name of the active central manager.
#pragma once

#include <cstdio>

// The file dir/Zorva_CM opened with the fopen mode, created with umask 022;
// null for a null directory or when fopen fails.
FILE *OpenCmFile(const char *dir, const char *mode);
// At most the first 256 bytes of the file as a new C heap text (the caller
// frees it); null when the directory or the file is missing or unreadable.
char *ReadCmRec(const char *dir);
