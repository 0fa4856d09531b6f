// The placement's report: lines a step's scheduling RAS message gathers
// while the RAS module's detail messages are on. Used by the one thread
// that places the step.
#pragma once

class Hard;
class RASMsg;
class cmStep;
class string;

namespace PlacementReport {

// Whether the report is on.
bool on();
// The step's message under construction when the report is on, else null.
RASMsg *messageOf(cmStep *step);
// Opens the step's message (subject from the format's single %d and %s:
// the cycle and the step), replacing any left over.
void open(cmStep *step, const char *subject_format);
// The header of one placement: the caller's text, the phase and virtual
// space, and the window the placement looks at.
void writeHeader(Hard &hard, cmStep *step, RASMsg *msg);
// Appends ">:" and the message's subject to kept, stamps and queues the
// message, and deletes it.
void close(cmStep *step, string &kept, const char *function, int line);
// The scheduling reasons as one raw-data line, each after ">:", line
// breaks taken out, and the subject " Failure".
void appendFailure(RASMsg *msg);

}  // namespace PlacementReport
