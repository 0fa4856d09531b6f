// Halvex hardware kept out of new blocks: what the control system reported
// failing, marked drained after every load, and the midplanes an
// administrator's drain file names.
#include <regex.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "lib/fwork/Debug.h"
#include "lib/hxv/Shape5D.h"
#include "lib/thread/LockTrace.h"

namespace {

// Measured on the raw line, before white space is stripped: 254 characters are still read, 255 are
// not.
constexpr size_t DRAIN_LINE_MAX = 254;

// A variable set to an empty value counts as unset, so an empty ZV_HX_DRAIN_FILE still falls back
// to the older variable.
const char *environment(const char *name) {
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The patterns of the file in order: lines stripped of white space at both
// ends, without empty lines and lines holding a "#". A line longer than
// DRAIN_LINE_MAX ends the reading. False when the file cannot be opened.
bool drainPatterns(const char *path, std::vector<std::string> &patterns) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    // Patterns gathered before an overlong line are kept and the call still reports success; the
    // lines after it are not looked at.
    while (std::getline(in, line) && line.size() <= DRAIN_LINE_MAX) {
        const char *blanks = " \t\r\n\v\f";
        size_t first = line.find_first_not_of(blanks);
        // A "#" anywhere drops the whole line, so a pattern followed by a note on the same line is
        // not used.
        if (first == std::string::npos || line.find('#') != std::string::npos) continue;
        // For two blanks, six characters and one blank, first is 2 and the last non-blank is 7,
        // which gives a length of 7 - 2 + 1 = 6.
        patterns.push_back(line.substr(first, line.find_last_not_of(blanks) - first + 1));
    }
    return true;
}

}  // namespace

void cmHxManager::setHalvexHardwareInError(cmHxMachine *machine) {
    machine->hardwareChanged();
    const char *drained = enum_to_string(HXV_HW_ZV_DRAINED);
    for (const std::string &name : midplanesInError) {
        cmHxMP *mp = machine->findMP(name);
        // The name stays in the set, so a later load whose model does have this midplane will mark
        // it.
        if (mp == nullptr) continue;
        dprintfx(DBG_ALWAYS,
                 "Zorvane has detected some problem with a block using midplane %s, marking as "
                 "%s\n",
                 name.c_str(), drained);
        mp->state(HXV_HW_ZV_DRAINED);
    }
    for (const std::string &name : nodeboardsInError) {
        cmHxNodeBoard *board = machine->findNodeBoard(name);
        if (board == nullptr) continue;
        dprintfx(DBG_ALWAYS,
                 "Zorvane has detected some problem with a block using nodeboard %s, marking as "
                 "%s\n",
                 name.c_str(), drained);
        board->state(HXV_HW_ZV_DRAINED);
    }
}

// The lock order is the machine's lock first, then `lock`, as in loadResources(). Code that takes
// both the other way round could deadlock with this.
void cmHxManager::clearHxDrainedList(cmHxMachine *machine) {
    machine->hardwareChanged();
    ZV_LOCK_WRITE(lock, "hx_manager.lock");
    // The states go back before the sets are emptied, because the sets are the only record of
    // which hardware was held. Whatever state the hardware has by now is overwritten with the
    // available one.
    for (const std::string &name : midplanesInError) {
        cmHxMP *mp = machine->findMP(name);
        if (mp != nullptr) mp->state(HXV_HW_AVAILABLE);
    }
    for (const std::string &name : nodeboardsInError) {
        cmHxNodeBoard *board = machine->findNodeBoard(name);
        if (board != nullptr) board->state(HXV_HW_AVAILABLE);
    }
    midplanesInError.clear();
    nodeboardsInError.clear();
    ZV_LOCK_RELEASE(lock, "hx_manager.lock");
}

int cmHxManager::readHXDrainFile(cmHxMachine *machine) const {
    static const char *const FN = "readHXDrainFile";
    machine->hardwareChanged();
    std::vector<cmHxMP *> midplanes;
    size_t cursor = 0;
    for (cmHxMP *mp = machine->getFirstMP(cursor); mp != nullptr; mp = machine->getNextMP(cursor)) {
        // The old marks go before any file is looked for, so each early return below leaves no
        // midplane on the drain list. Unsetting the variables is therefore enough to lift an
        // earlier drain at the next call.
        mp->_on_drain_list = false;
        midplanes.push_back(mp);
    }
    const char *path = environment("ZV_HX_DRAIN_FILE");
    if (path == nullptr) {
        dprintfx(DBG_DETAIL,
                 "%s: Environment variable ZV_HX_DRAIN_FILE is not set, looking for deprecated "
                 "variable ZV_BP_DRAIN_FILE\n",
                 FN);
        path = environment("ZV_BP_DRAIN_FILE");
        if (path == nullptr) {
            dprintfx(DBG_DETAIL,
                     "%s: Environment variable ZV_BP_DRAIN_FILE is not set, no midplanes will be "
                     "drained.\n",
                     FN);
            return -1;
        }
        dprintfx(DBG_ALWAYS,
                 "%s: ZV_BP_DRAIN_FILE is deprecated, suggest replacing with ZV_HX_DRAIN_FILE for "
                 "Halvex/V\n",
                 FN);
    }
    dprintfx(DBG_DETAIL, "ZV_HX_DRAIN_FILE=%s\n", path);
    std::vector<std::string> patterns;
    if (!drainPatterns(path, patterns)) {
        // Copied at once, since the calls that follow may change errno.
        int err = errno;
        char text[128];
        // This uses the strerror_r() that returns the message, which need not have been written
        // into text.
        dprintfx(DBG_ALWAYS, "ERROR in %s: Cannot open drain file, %s. errno=%d [%s]\n",
                 "int cmHxManager::readHXDrainFile(cmHxMachine*) const", path, err,
                 strerror_r(err, text, sizeof text));
        return -1;
    }
    // Extended regular expressions, each matching anywhere in a location.
    std::vector<regex_t> compiled;
    for (const std::string &pattern : patterns) {
        regex_t re;
        // REG_NOSUB is enough because only match or no match matters, which is also why regexec()
        // below gets no match array. A bad pattern costs only itself; if all are bad, the call
        // still returns 0 with nothing drained.
        if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
            dprintfx(DBG_ALWAYS,
                     "%s: the pattern \"%s\" of %s is not a regular expression; it is "
                     "ignored.\n",
                     FN, pattern.c_str(), path);
            continue;
        }
        compiled.push_back(re);
    }
    std::string names;
    // An unanchored pattern can take in more than one midplane: "M1" hits each location containing
    // those two characters, while "^" and "$" around a full location limit it to that one.
    for (cmHxMP *mp : midplanes) {
        for (regex_t &re : compiled) {
            if (regexec(&re, mp->location().c_str(), 0, nullptr, 0) != 0) continue;
            mp->_on_drain_list = true;
            names += mp->location().c_str();
            names += ' ';
            // One match settles it, so a midplane hit by several patterns appears once in the
            // logged list.
            break;
        }
    }
    // The vector does not release what regcomp() allocated, so a return added between the compile
    // loop and this line would leak it.
    for (regex_t &re : compiled) regfree(&re);
    dprintfx(DBG_SCHEDULE, "HX: %s: Midplanes drained: %s\n", FN, names.c_str());
    return 0;
}
