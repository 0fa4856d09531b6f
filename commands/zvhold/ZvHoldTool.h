// The hold tool: puts the job steps its command line selects in user or
// system hold, or releases them, by one request to the central manager.
#pragma once

#include <ctime>
#include <string>

// The text the request carries: who asked for what, when and from where.
std::string holdMessage(int type, time_t now, const char *user, const char *host);

// The whole tool; the exit status.
int zvhold(int argc, char **argv);
