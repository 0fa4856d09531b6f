// A step's preemption log, the operator's history of its preemptions and
// resumptions, and the RAS record that the step was preempted.
#include <ctime>
#include <string>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/RASModule.h"

namespace {

// Gives local month, day and time without a year, such as 03/07 14:05:09. A negative time means
// not set, which is how a new step's preemption times start out (-1), and reads N/A; zero is
// formatted as a real time.
std::string logTime(int64_t t) {
    if (t < 0) return "N/A";
    time_t when = static_cast<time_t>(t);
    struct tm local;
    char text[64];
    if (localtime_r(&when, &local) == nullptr ||
        strftime(text, sizeof text, "%m/%d %H:%M:%S", &local) == 0)
        return "N/A";
    return text;
}

const char *pmptEventName(cmStep::pmpt_event_t event) {
    switch (event) {
        case cmStep::P:
            return "P";
        case cmStep::R:
            return "R";
    }
    return "N/A";
}

const char *pmptStateName(cmStep::pmpt_state_t state) {
    switch (state) {
        case cmStep::RN:
            return "RN";
        case cmStep::PM:
            return "PM";
        case cmStep::ST:
            return "ST";
        case cmStep::TD:
            return "TD";
    }
    return "N/A";
}

}  // namespace

// Adds one line for the current event, for example P#03/07 14:05:09#stepA#N/A#PM# when the
// preemptor has no known end time.
int cmStep::generatePreemptionLog() {
    std::string line = std::string(pmptEventName(pmpt_event)) + "#" + logTime(preempted_time) +
                       "#" + preemptor.c_str() + "#" + logTime(preemptor_end_time) + "#" +
                       pmptStateName(pmpt_state) + "#\n";
    std::string log = preemptionlog().c_str();
    if (pmpt_event == R && !log.empty()) {
        // Finds where the last line begins, leaving its closing newline out of the search. For a P
        // line followed by an R line, rfind stops at the newline after P, start lands on the R,
        // and the resize drops the old resumption before the new one is added. The test for end
        // being 0 keeps end - 1 from wrapping.
        size_t end = log.back() == '\n' ? log.size() - 1 : log.size();
        size_t nl = end == 0 ? std::string::npos : log.rfind('\n', end - 1);
        size_t start = nl == std::string::npos ? 0 : nl + 1;
        // Only the newest of resumptions in a row is kept.
        if (log.compare(start, 2, "R#") == 0) log.resize(start);
    }
    log += line;
    preemptionlog(log.c_str());
    return 0;
}

// Reads the stored log, so the latest event appears only if generatePreemptionLog ran first. The
// result is empty when isEnabledDP is false.
string cmStep::generatePreemptionRASMsg() {
    string result;
    RASModule *ras = RASModule::getDefRASModule();
    if (!ras->isEnabledDP()) return result;
    RASMsg msg(RAS_INFO);
    msg.setSubject("Cycle %d Step %s is preempted by %s",
                   cm::thecm != nullptr ? cm::thecm->cycle : 0, id(), preemptor.c_str());
    std::string log = preemptionlog().c_str();
    // Changes the local copy alone; the step's own log keeps its # separators, which the search
    // for R# depends on.
    for (char &ch : log)
        if (ch == '#') ch = '|';
    msg.appendRawData(">:%s", log.c_str());
    msg.setJobStepID(id());
    result = msg.toString();
    // The queue is given a heap string of its own, and the caller gets the text whether or not it
    // was queued.
    if (ras->getEnable()) ras->queueMsg(new string(result));
    return result;
}
