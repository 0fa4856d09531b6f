// The job queue tool's start-up: the ASCII check, the informational pass,
// the configuration values, the option pass with its clashes, and the
// checks after it. Every refusal prints its message and ends the process;
// a return means the query passes are to run.
#pragma once

#include "commands/zvq/ZvqPrinters.h"

// Steps before the query object: the ASCII check, the type-76 creator and
// the "?HvS:" pass (-?, -H, -v, -S).
void zvq_first_pass(int argc, char **argv);
// The query object (standard error the default printer meanwhile); a
// thrown ZvError is explained and ends the tool with 1.
void zvq_query_object(ZvqPrinters &printers);
// The process object (the local-domain reset, the credential check) and
// the configuration values of the tool's state (activeCM, the
// administrators, the user, the local host).
void zvq_configuration(ZvqPrinters &printers);
// The main option pass, then the checks after it.
void zvq_options(int argc, char **argv);
