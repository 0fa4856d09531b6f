/*
 * Builds the common part of a step's state-change record: a caller first asks for the module, and
 * on null writes nothing, then has the subject, reporter and states filled in.
 */
#include "cm/step/StateChangeRas.h"

#include <unistd.h>

#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"

RASModule *stateChangeRasModule(cmStep *step) {
    RASModule *ras = RASModule::getDefRASModule();
    if (ras == nullptr || !ras->isEnabledJL() || !step->trace()) return nullptr;
    return ras;
}

void stateChangeRasHead(RASMsg &msg, cmStep *step, int new_state, const char *driver) {
    char host[256];
    // A failed call leaves the name empty, and a name cut to fit may lack its terminator, so the
    // last byte is set.
    if (gethostname(host, sizeof host) != 0) host[0] = '\0';
    host[sizeof host - 1] = '\0';
    msg.setSubject("State of step %s changed, driven by a %s.", step->id(), driver);
    msg.setReporter("%s on %s", dprintf_command(), host);
    msg.setMessage("Step %s state changed %s(old)->%s(cur)->%s(new).", step->id(),
                   Step::stateName(step->lastState()), Step::stateName(step->state()),
                   Step::stateName(new_state));
}

// Inserted text is not scanned again, so to may itself contain from: "a,b" with ", " for ',' gives
// "a, b".
std::string replaceAll(const std::string &text, char from, const char *to) {
    std::string out;
    for (char ch : text) {
        if (ch == from)
            out += to;
        else
            out += ch;
    }
    return out;
}
