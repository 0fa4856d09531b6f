// A count per machine of the writes of what the machine check reads (its
// amounts, run classes, limits, top dogs, flags, what a report sets), and
// one of the timeline's remappings: a refusal kept while both stay as they
// were is what the check would find again. Any thread; no lock.
//
// Beside the count, each machine keeps the epoch of its last write other
// than a moving space's own (its copy into a new slot, its charges as it
// moves through the containers' ends): a machine whose last such write came
// before a space was made holds, at that space, only what the moves brought
// there from the space it was copied from. The spaces' records are the
// timeline's and read and written only where the timeline is (the
// dispatching thread).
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

// One more write of the machine's per-space values (a charge, a space's
// copy): inside a MovingSpace the moving space's own, which moves the
// generation only; otherwise as changed().
void virtuallyChanged(const cmMachine *machine);
// While one lives, this thread's per-space writes (virtuallyChanged) move
// no count: its owner counts each machine it wrote with a changed() of its
// own before another thread may read the machine (the real charge's reset
// and accumulation of a slice, under the machines' write locks, ahead of
// its application, which counts each machine). Other threads' writes are
// counted as ever. One at a time on a thread.
class VirtualWritesCountedAfter {
public:
    VirtualWritesCountedAfter();
    ~VirtualWritesCountedAfter();
    VirtualWritesCountedAfter(const VirtualWritesCountedAfter &) = delete;
    VirtualWritesCountedAfter &operator=(const VirtualWritesCountedAfter &) = delete;
};
// The epoch of the machine's last write other than a moving space's own,
// 0 for none: each such write takes a larger one than the machine's last,
// and one larger than the made_at of every space made before it.
uint64_t lastChange(const cmMachine *machine);
// The made_at the last space's making took (every write since lies above).
uint64_t epoch();

// While one lives, the per-space writes (virtuallyChanged) are those of
// the moving space in slot: its copy from the space before it, or the
// charges of its move. Its end gives the slot a new serial. One at a time,
// on the timeline's thread; the writes may come from the pool's takers.
class MovingSpace {
public:
    explicit MovingSpace(int slot);
    ~MovingSpace();
    MovingSpace(const MovingSpace &) = delete;
    MovingSpace &operator=(const MovingSpace &) = delete;

private:
    int slot;
};

// What is known of the values a slot holds.
struct Space {
    // Moved by the slot's making, each of its moves and its removal: two
    // reads alike, no moving space's write reached the slot in between.
    uint64_t serial = 0;
    // The serial its making gave.
    uint64_t made = 0;
    // Above the lastChange of every write before its copy was made, below
    // that of every write after.
    uint64_t made_at = 0;
    // Copied from V0 (then only moved): on a machine whose lastChange is at
    // most made_at it holds V0 brought to its time by the containers' ends.
    bool from_v0 = false;
    // The serial when a top dog was booked at the slot; 0 for none.
    uint64_t booked = 0;
};
// Called just before the slot's copy from the space before it.
void spaceMade(int slot, bool from_v0);
// A top dog's search leaves its moving space in slot as the dog's.
void spaceBooked(int slot);
void spaceRemoved(int slot);
// A slot never made reads as serial 0.
Space space(int slot);
// The last serial given; a slot of a larger serial was made or moved since.
uint64_t spaceSerial();

}  // namespace machine_check
