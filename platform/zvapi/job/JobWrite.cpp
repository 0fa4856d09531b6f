// A job's plain attributes written straight to the stream, as fetch gives
// them.
#include "lib/config/ClusterInfo.h"
#include "lib/job/Job.h"
#include "lib/sdo/AttributeWrite.h"

int Job::write_variable(NetStream &s, ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarJobNumber:
            return write_int(s, spec, _number);
        case ZV_VarJobQDate:
            return write_int64(s, spec, _queued);
        case ZV_VarJobSchedd:
            return write_string(s, spec, _schedd_host.c_str());
        case ZV_VarJobCredential:
            return write_string(s, spec, _credential_user.c_str());
        case ZV_VarJobSubmittingCluster:
            return write_string(
                s, spec, _cluster_info != nullptr ? _cluster_info->submitting_cluster.c_str() : "");
        case ZV_VarJobStepType:
            return write_int(s, spec, _step_type);
        default:
            return Context::write_variable(s, spec);
    }
}
