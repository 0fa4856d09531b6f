// Bodies: platform/zvapi/api/OstrabStat.cpp.
// The resource statistics of one step on one machine, as the machine's
// execution daemon measures them: the CPU and memory use of the step's run.
// Object type ZV_OstrabStatType (262); stream form: the step id (262001,
// text), then the CPU snapshot (262002, integer), the CPU total (262003,
// 64-bit), the real-memory snapshot (262004, integer) and high water
// (262005, 64-bit), the virtual-memory snapshot and high water (262006,
// 262007, 64-bit) and the large-page snapshot (262008, integer), in this
// order (docs/wire-protocol.md, "Resource statistics (267)"). A received
// figure below 0 fails the read. Owned by one thread at a time; no lock.
#pragma once

#include <cstdint>

#include "lib/sdo/Context.h"
#include "lib/util/String.h"

class OstrabStat : public Context {
public:
    OstrabStat();

    ZV_Type sub_type() override { return ZV_OstrabStatType; }
    using Context::type_name;
    const char *type_name() const override { return "OstrabStat"; }
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;

    string step_id;
    int32_t cpu_snapshot = 0;  // percent of one CPU over the run so far
    int64_t cpu_total = 0;     // CPU time, milliseconds
    // Memory in kilobytes.
    int32_t real_memory_snapshot = 0;
    int64_t real_memory_high_water = 0;
    int64_t virtual_memory_snapshot = 0;
    int64_t virtual_memory_high_water = 0;
    int32_t large_page_snapshot = 0;
};
