// The master's start-up script (".zvrc" in the product directory), run as
// root at every configuration step when it exists.
#pragma once

// The longest the script may run; then it is killed.
constexpr int STARTUP_SCRIPT_TIME_LIMIT_S = 60;

// Runs the script at path as "/bin/sh path", waiting at most limit_s
// seconds. Only a regular file owned by root that neither its group nor
// other users may write is run; any other is refused and logged. Returns
// the script's exit status, -1 when it was not run or did not end by itself,
// and -2 when there is no such file.
int runStartupScript(const char *path, int limit_s);
