/*
 * Checks identifiers by length and character set. The step check puts the whole step identifier
 * through the job check, then compares the prefix and the dot after it.
 */
#include "lib/job/JobIds.h"

namespace {

bool letterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool isJobId(std::string_view id) {
    if (id.empty() || id.size() > ZV_MAX_ID_LENGTH || !letterOrDigit(id[0])) return false;
    for (char c : id)
        if (!letterOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

bool isStepIdOf(std::string_view step_id, std::string_view job_id) {
    // The size test also keeps the index below in range: "node1.12." has 9 characters, not more
    // than 8 + 1, and is refused.
    return isJobId(step_id) && step_id.size() > job_id.size() + 1 &&
           step_id.substr(0, job_id.size()) == job_id && step_id[job_id.size()] == '.';
}
