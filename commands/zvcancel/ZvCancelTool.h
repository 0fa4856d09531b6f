// The cancel tool: cancels the job steps its command line selects, or
// with -f takes machines as down, by one request to the central manager.
#pragma once

// The whole tool; the exit status.
int zvcancel(int argc, char **argv);
