/*
 * Formats a network usage as one line of space-separated name=value pairs, where a subsystem other
 * than US is shown as IP.
 */
#include "lib/config/ZvNetworkUsage.h"

#include <cstdio>

string ZvNetworkUsage::toString() const {
    char text[512];
    // snprintf bounds the text to the buffer, so a long protocols text cuts the line at 511
    // characters.
    snprintf(text, sizeof text,
             "networkId=%llu networkType=%d subsystem=%s protocols=%s instances=%u "
             "windows=%u adapterMemory=%d exclusive=%d immediateSendBuffers=%d "
             "collectiveGroups=%d endPoints=%d contextId=%d",
             static_cast<unsigned long long>(networkId), networkType, subsystem == US ? "US" : "IP",
             protocols.c_str(), unsigned{instances}, unsigned{numberOfWindows}, adapterMemory,
             exclusive ? 1 : 0, immediateSendBuffers, collectiveGroups, endPoints, contextId);
    return string(text);
}
