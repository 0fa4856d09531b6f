/*
 * Turns the machines' configured class counts into a number of runs the process can hold open.
 * configuredStarters adds up what the stanzas offer, and fitRunSlots clamps a wanted number,
 * raises the soft descriptor limit if that helps, and cuts the slots only if the limit still falls
 * short.
 */
#include "standins/RunSlots.h"

#include <sys/resource.h>

#include "lib/config/ZvMachine.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/Debug.h"

size_t configuredStarters(const std::vector<std::string> &machines) {
    const char *fn = "configuredStarters";
    size_t starters = 0;
    for (const std::string &name : machines) {
        ZvMachine *m = new ZvMachine(name.c_str());
        m->get_ref(fn);
        m->init(string(name.c_str()));
        ZvRunpolicy *policy = m->getCurrentRunpolicy();
        for (int i = 0; policy != nullptr && i < policy->runclassCount(); i++)
            starters += static_cast<size_t>(policy->runclassAt(i).get_max());
        m->rel_ref(fn);
    }
    return starters;
}

size_t fitRunSlots(size_t wanted) {
    size_t slots = wanted < 1 ? 1 : wanted > MAX_RUN_SLOTS ? MAX_RUN_SLOTS : wanted;
    // For example, 100 slots need 100 * 3 + 64 = 364 descriptors.
    const rlim_t need = slots * DESCRIPTORS_PER_SLOT + SPARE_DESCRIPTORS;
    struct rlimit nofile;
    if (getrlimit(RLIMIT_NOFILE, &nofile) != 0) return slots;
    if (nofile.rlim_cur != RLIM_INFINITY && nofile.rlim_cur < need) {
        rlim_t raised =
            nofile.rlim_max == RLIM_INFINITY || nofile.rlim_max >= need ? need : nofile.rlim_max;
        if (raised > nofile.rlim_cur) {
            nofile.rlim_cur = raised;
            // After a refused raise the limit is read again, so the check below works with the one
            // in force and not the one asked for.
            if (setrlimit(RLIMIT_NOFILE, &nofile) != 0) getrlimit(RLIMIT_NOFILE, &nofile);
        }
    }
    if (nofile.rlim_cur != RLIM_INFINITY && nofile.rlim_cur < need) {
        // With a limit of 256 this gives (256 - 64) / 3 = 64 slots. At 67 or less the answer is 1,
        // which also keeps the unsigned subtraction from wrapping.
        const size_t fit = nofile.rlim_cur > SPARE_DESCRIPTORS + DESCRIPTORS_PER_SLOT
                               ? (nofile.rlim_cur - SPARE_DESCRIPTORS) / DESCRIPTORS_PER_SLOT
                               : 1;
        dprintfx(DBG_ALWAYS,
                 "%s: %zu descriptors allow %zu runs at once of the %zu its machines offer.\n",
                 dprintf_command(), static_cast<size_t>(nofile.rlim_cur), fit, slots);
        slots = fit;
    }
    return slots;
}
