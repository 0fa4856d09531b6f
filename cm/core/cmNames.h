// The central manager's program, service and socket names.
#pragma once

extern const char *const cmName;
extern const char *const cmName_DCE;
extern const char *const NegotiatorService;
extern const char *const NegotiatorCollectorService;
extern const char *const NegotiatorUnixStreamFileName;
