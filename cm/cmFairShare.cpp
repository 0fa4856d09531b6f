/*
 * Adds processors to one shared atomic total and logs each addition, without taking a lock.
 */
#include "cm/cmFairShare.h"

#include "lib/fwork/Debug.h"

std::atomic<int> cmFairShare::number_of_processors{0};

void cmFairShare::addProcessors(int processors, const string &machine, const char *caller) {
    // fetch_add returns the value before the addition: with 8 counted and 4 added, it returns 8
    // and this call logs 12, whatever other threads add meanwhile.
    int total = number_of_processors.fetch_add(processors) + processors;
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: %d processors of %s added; number_of_processors=%d\n",
             caller, processors, machine.c_str(), total);
}
