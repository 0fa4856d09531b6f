/*
 * Builds a step's scheduling RAS message. The message stays on step->scheRASMsg from open, which
 * replaces an earlier one, to close, which makes its text, hands a copy to the RAS module's queue
 * and clears the pointer. In between, writeHeader and appendFailure add to the message they are
 * given; neither tests it for null, so a null from messageOf must not be passed on.
 */
#include "cm/place/PlacementReport.h"

#include <ctime>
#include <map>
#include <string>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/util/NLSTime.h"
#include "lib/util/VirtualSpaces.h"

namespace {

std::string timeText(time_t t) {
    char buf[NLS_TIME_LEN];
    const char *text = NLS_Time_r(buf, t);
    return text[0] != '\0' ? text : "UNKNOWN";
}

// ">>>:" and the title, then one ">>>>:" line per name with what it holds.
void appendOverlaps(RASMsg *msg, const char *title, const std::multimap<string, string> &found) {
    if (found.empty()) return;
    msg->appendRawData(">>>:%s", title);
    for (auto it = found.begin(); it != found.end();) {
        std::string line(it->first.c_str());
        // The inner loop takes the iterator to the first entry of the next name, so the outer loop
        // has no step of its own. Entries (a, x), (a, y), (b, z) give one line "a x y" and one
        // line "b z".
        const auto end = found.upper_bound(it->first);
        for (; it != end; ++it) line += std::string(" ") + it->second.c_str();
        msg->appendRawData(">>>>:%s", line.c_str());
    }
}

}  // namespace

namespace PlacementReport {

bool on() {
    RASModule *ras = RASModule::getDefRASModule();
    return ras != nullptr && ras->isEnabledDP();
}

RASMsg *messageOf(cmStep *step) {
    return on() ? step->scheRASMsg : nullptr;
}

void open(cmStep *step, const char *subject_format) {
    delete step->scheRASMsg;
    step->scheRASMsg = new RASMsg(RAS_INFO);
    const int cycle = cm::thecm != nullptr ? cm::thecm->cycle : 0;
    step->scheRASMsg->setSubject(subject_format, cycle, step->id());
}

void writeHeader(Hard &hard, cmStep *step, RASMsg *msg) {
    const string &extra = step->extraRASMsg();
    if (extra.length() > 0) {
        msg->appendSubject(" %s", extra.c_str());
        // Cleared once used, so that the next header does not carry the same text again.
        step->clearextraRASMsg();
    }
    VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    switch (StepScheduleResult::currentPhase()) {
        case DYNAMIC_PREEMPT_TOPDOG_PHASE:
            msg->appendSubject(" PREEMPT TOPDOG");
            break;
        case DYNAMIC_TOPDOG_PHASE:
        case DYNAMIC_PREEMPT_PHASE:
            break;
        default:
            if (current == 0) {
                msg->appendSubject(" NOW");
            } else {
                msg->appendSubject(" in virtual space %d", current);
                msg->appendRawData(">:virtual space %d is at %s", current,
                                   timeText(vs.getTimeAtVirtualSpace(current)).c_str());
            }
    }
    msg->setJobStepID(step->id());

    const int last = vs.getLastInterferingVirtualSpace();
    const time_t start = vs.getTimeAtCurrentVirtualSpace();
    const time_t end = vs.getTimeAtVirtualSpace(last);
    // What follows describes the window between the two times; when they are equal there is none,
    // and the searches are not made.
    if (start == end) return;
    msg->appendRawData(">:Difference of Resource Pool's Time Window");
    msg->appendRawData(">>:Start Time:%s>>:Virtual Space:%d", timeText(start).c_str(), current);
    msg->appendRawData(">>:End Time:%s>>:Virtual Space:%d", timeText(end).c_str(), last);
    std::multimap<string, string> steps;
    std::multimap<string, string> reservations;
    hard.searchOverlapJobStep(steps, start, end);
    hard.searchOverlapReservation(reservations, start, end);
    appendOverlaps(msg, "Job Steps", steps);
    appendOverlaps(msg, "Reservations", reservations);
}

void close(cmStep *step, string &kept, const char *function, int line) {
    RASMsg *msg = step->scheRASMsg;
    if (msg == nullptr) return;
    kept += ">:";
    if (msg->_msg.subject != nullptr) kept += msg->_msg.subject;
    msg->setFuncInfo(function, line);
    RASModule *ras = RASModule::getDefRASModule();
    const string &text = msg->toString();
    // The queue gets its own copy, as text may refer into msg, which is deleted next whether or
    // not it was queued.
    if (ras != nullptr && ras->getEnable()) ras->queueMsg(new string(text));
    delete msg;
    // Left set, the pointer would be deleted a second time by the next open.
    step->scheRASMsg = nullptr;
}

void appendFailure(RASMsg *msg) {
    string reasons;
    SchedulingReasons::getAllReason(reasons);
    // Passed through %s, as a percent sign within a reason would otherwise be read as a format.
    msg->appendRawData("%s", reasons.c_str());
    msg->appendSubject(" Failure");
}

}  // namespace PlacementReport
