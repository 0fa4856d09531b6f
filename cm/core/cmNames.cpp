#include "cm/core/cmNames.h"

const char *const cmName = "Zorva_negotiator";
const char *const cmName_DCE = "zorva_negotiator";
const char *const NegotiatorService = "Zorva_negotiator";
const char *const NegotiatorCollectorService = "Zorva_collector";
const char *const NegotiatorUnixStreamFileName = "negotiator_unix_stream_socket";
