// Bodies: platform/zvapi/config/ZvNetworkUsage.cpp.
// One network need of a step: which networks its tasks use, over which
// communication subsystem, and how many adapter windows each task takes.
#pragma once

#include <cstdint>

#include "lib/util/String.h"

// Holds one network need as plain values: the setters store what they are given without checking
// it, and the only derived figure is the window count per task. With 2 instances of 3 windows
// each, a task takes 6; a default object takes 1 times 0, so none until the window count is set.
// No setter touches a second field, so an amount and its matching spec flag, or the network id and
// type, have to be set together by the caller.
class ZvNetworkUsage {
public:
    enum subsystem_t : int { US = 0, IP = 1 };
    // Zero means specified here and in grps_spec_t, so compare with the enumerator; a plain truth
    // test reads the flag backwards.
    enum buff_spec_t : int { BUFF_SPEC = 0, BUFF_NOT_SPEC = 1 };
    enum grps_spec_t : int { GRPS_SPEC = 0, GRPS_NOT_SPEC = 1 };
    // networkId 0: every switch network; all ones: chosen by network type.
    static constexpr uint64_t ALL_SWITCH_NETWORKS = 0;
    // The complement is taken on a 64-bit operand; a 32-bit unsigned one would widen with its
    // upper half zero and not match.
    static constexpr uint64_t BY_NETWORK_TYPE = ~uint64_t{0};
    // networkType values.
    static constexpr int BY_NETWORK_ID = 0;
    static constexpr int ETHERNET = 1;
    static constexpr int MULTILINK = 2;
    static constexpr int DEFAULT_HOST_INTERFACE = 3;

    uint64_t getNetworkId() const { return networkId; }
    void setNetworkId(uint64_t v) { networkId = v; }
    int getNetworkType() const { return networkType; }
    void setNetworkType(int v) { networkType = v; }
    subsystem_t getSubsystem() const { return subsystem; }
    void setSubsystem(subsystem_t v) { subsystem = v; }
    // Refers to the member itself, so a later setProtocols changes what the caller sees, and the
    // reference ends with this object.
    const string &getProtocols() const { return protocols; }
    void setProtocols(const string &v) { protocols = v; }
    uint16_t getInstances() const { return instances; }
    void setInstances(uint16_t v) { instances = v; }
    uint16_t getNumberOfWindows() const { return numberOfWindows; }
    void setNumberOfWindows(uint16_t v) { numberOfWindows = v; }
    // Windows one task takes: instances times windows per instance.
    int getNumberOfWindowsPerTask() const { return int{instances} * int{numberOfWindows}; }
    int getAdapterMemory() const { return adapterMemory; }
    void setAdapterMemory(int v) { adapterMemory = v; }
    bool getExclusive() const { return exclusive; }
    void setExclusive(bool v) { exclusive = v; }
    int getImmediateSendBuffers() const { return immediateSendBuffers; }
    void setImmediateSendBuffers(int v) { immediateSendBuffers = v; }
    int getImmSndBuffSpec() const { return immSndBuffSpec; }
    void setImmSndBuffSpec(int v) { immSndBuffSpec = v; }
    int getCollectiveGroups() const { return collectiveGroups; }
    void setCollectiveGroups(int v) { collectiveGroups = v; }
    int getCollectGrpsSpec() const { return collectGrpsSpec; }
    void setCollectGrpsSpec(int v) { collectGrpsSpec = v; }
    int getEndPoints() const { return endPoints; }
    void setEndPoints(int v) { endPoints = v; }
    int getContextId() const { return contextId; }
    void setContextId(int v) { contextId = v; }

    // The fields for the logs, as "name=value" pairs.
    string toString() const;

private:
    uint64_t networkId = ALL_SWITCH_NETWORKS;
    int networkType = BY_NETWORK_ID;
    subsystem_t subsystem = US;
    string protocols;
    uint16_t instances = 1;
    uint16_t numberOfWindows = 0;
    int adapterMemory = 0;
    bool exclusive = false;
    int immediateSendBuffers = 0;
    // Starts as not specified, which tells the default 0 buffers apart from a request for 0.
    int immSndBuffSpec = BUFF_NOT_SPEC;
    int collectiveGroups = 0;
    int collectGrpsSpec = GRPS_NOT_SPEC;
    int endPoints = 0;
    int contextId = 0;
};
