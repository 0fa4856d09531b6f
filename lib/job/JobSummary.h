// Bodies: platform/zvapi/job/JobSummary.cpp.
// One set of step counts of a job queue summary: the name of what it counts
// (a user, class or group, or "" for the whole queue) and its steps by what
// they are doing. Object type ZV_JobSummaryType (250); stream form: the name
// (250001, text), then running, pending, waiting, held and preempted
// (250002 to 250006, integers), in this order (docs/wire-protocol.md,
// "Job queue summaries (231)"). A received count below 0 fails the read.
// Routed for a transaction whose specificationVector lists attributes, only
// those of them go, in this order.
// Owned by one thread at a time; no lock.
#pragma once

#include "lib/sdo/Context.h"
#include "lib/util/String.h"

class JobSummary : public Context {
public:
    explicit JobSummary(const char *summary_name = "");

    ZV_Type sub_type() override { return ZV_JobSummaryType; }
    using Context::type_name;
    const char *type_name() const override { return "JobSummary"; }
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;
    int encode(NetStream &s) override;

    string name;
    int running = 0;
    int pending = 0;
    int waiting = 0;
    int held = 0;
    int preempted = 0;
};
