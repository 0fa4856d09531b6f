// A count per machine of the writes of what the machine check reads (its
// amounts, run classes, limits, top dogs, flags, what a report sets), and
// one of the timeline's remappings: a refusal kept while both stay as they
// were is what the check would find again. Any thread; no lock.
#pragma once

#include <cstdint>

class cmMachine;

namespace machine_check {

// One more write of what the check reads on the machine.
void changed(const cmMachine *machine);
uint64_t generation(const cmMachine *machine);
// The generation of the machine of that index_number, the machine unread.
uint64_t generationAt(int index);
// Machines by index in bands of BAND, each counting the writes begun and
// those done (a machine's count moves between the two): a band whose
// writes begun, read after its writes done, equal them holds no write
// under way, and while its writes begun stay at that, no machine of it
// changed. -1 for a machine outside every band, which never stays.
constexpr int BAND = 64;
int bandOf(const cmMachine *machine);
uint64_t bandStarted(int band);
uint64_t bandEnded(int band);

// Moves with every machine's generation and every change of the
// reservations a machine holds: unchanged, no machine was written and each
// holds the reservations it held.
uint64_t anyGeneration();
// One more change of the reservations a machine holds (its tree), made
// after the change: the check reads none, so no machine's generation moves.
void reservationsChanged();

// One more change of which slot a virtual space names.
void timelineChanged();
uint64_t timelineGeneration();

}  // namespace machine_check
