// The reservations every machine holds, summed (each machine's
// reservations_held): while the sum is 0, no machine's holdsReservations
// need be read. Any thread; no lock, as a machine's count is read.
#pragma once

namespace reservations_held_anywhere {

// A machine's count moved by n (its lock held, as for the count).
void moved(int n);
bool any();

}  // namespace reservations_held_anywhere
