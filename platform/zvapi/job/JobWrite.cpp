// A job's stream form written: its plain attributes straight from its
// fields, as fetch gives them, then its steps.
#include "lib/config/ClusterInfo.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/TransAction.h"
#include "lib/job/Job.h"
#include "lib/sdo/AttributeWrite.h"

namespace {

// write_variable's form into a stream or an AttributeBuffer; -1 for an
// identifier the job has no such form for.
template <class Out>
int writeJobField(Job &job, Out &s, ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarJobNumber:
            return write_int(s, spec, job.number());
        case ZV_VarJobQDate:
            return write_int64(s, spec, job.queued());
        case ZV_VarJobSchedd:
            return write_string(s, spec, job.scheddHost().c_str());
        case ZV_VarJobCredential:
            return write_string(s, spec, job.credentialUser().c_str());
        case ZV_VarJobSubmittingCluster: {
            ClusterInfo *info = job.clusterInfo();
            return write_string(s, spec, info != nullptr ? info->submitting_cluster.c_str() : "");
        }
        case ZV_VarJobStepType:
            return write_int(s, spec, job.step_type());
        default:
            return -1;
    }
}

}  // namespace

int Job::write_variable(NetStream &s, ZV_Specification spec) {
    int rc = writeJobField(*this, s, spec);
    return rc >= 0 ? rc : Context::write_variable(s, spec);
}

// The attributes and each step's identifier and type words are gathered and
// put together, the same bytes in the same order as one write each: the
// stream gets what is held before a step writes itself, and whatever failed.
int Job::encode(NetStream &s) {
    if (!s.is_encode()) return 0;
    AttributeBuffer out(s);
    int rc = 1;
    for (const ZV_Specification *spec = attribute_list;
         spec != nullptr && rc && *spec != ZV_SpecEnd; spec++) {
        rc = writeJobField(*this, out, *spec);
        if (rc < 0) rc = out.flush() && route_attribute(s, *spec);
    }
    step_cursor_t link = nullptr;
    TransAction *reply = s.routingTransaction();
    for (JobStep *step = rc ? getFirstJobStep(link) : nullptr; step != nullptr;
         step = getNextJobStep(link)) {
        if (reply != nullptr && !reply->enableRoute(step)) continue;
        rc = out.add({static_cast<uint32_t>(ZV_VarJobSteps),
                      static_cast<uint32_t>(step->sub_type())}) &&
             out.flush() && step->route(s);
        if (!rc) break;
    }
    return out.flush() && rc;
}
