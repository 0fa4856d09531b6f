// The state-change RAS record of a step, as its admission, refusal and
// preemption write it.
#pragma once

#include <string>

class cmStep;
class RASModule;
class RASMsg;

// The module to write the record on, or null when job life-cycle records
// are off or the step does not report them.
RASModule *stateChangeRasModule(cmStep *step);

// The record's subject (driven by driver), reporter and the move from the
// step's last and current states to new_state.
void stateChangeRasHead(RASMsg &msg, cmStep *step, int new_state, const char *driver);

// text with every from turned into to, as the record's details fold lines.
std::string replaceAll(const std::string &text, char from, const char *to);
