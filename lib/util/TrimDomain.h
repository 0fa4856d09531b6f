// Bodies: platform/zvapi/util/TrimDomain.cpp.
// Host names as the listings show them: without their domain.
#pragma once

#include "lib/util/String.h"

// The host name up to its first "."; a numeric address (IPv4 or IPv6) is
// no name and comes back whole. Empty for null.
string trim_domain(const char *host);
