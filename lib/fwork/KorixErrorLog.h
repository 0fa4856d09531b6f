// The system error log: one entry per call, under the daemon's error
// identifier, through syslog. Tests replace the sink to read the entries.
#pragma once

#include <cstdint>

// The master's identifier of its start-up entries.
constexpr uint32_t MASTER_ERROR_ID = 2117244977u;

void KorixErrorLog(uint32_t error_id, const char *text);

// Where the entries go: syslog unless a sink is set; null restores it.
using KorixErrorSink = void (*)(uint32_t error_id, const char *text);
void setKorixErrorSink(KorixErrorSink sink);
