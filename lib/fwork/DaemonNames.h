// The daemons' program and service names, for every program of the system.
#pragma once

extern const char *const masterName;
extern const char *const masterName_DCE;
extern const char *const MasterService;
