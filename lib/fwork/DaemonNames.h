// The daemons' program and service names, for every program of the system.
#pragma once

extern const char *const masterName;
extern const char *const masterName_DCE;
extern const char *const MasterService;

// The daemons a master supervises (the central manager's: cm/core/cmNames.h).
extern const char *const scheddName;
extern const char *const startdName;
extern const char *const kbddName;
extern const char *const regmgrName;
extern const char *const resdName;
extern const char *const starterName;
