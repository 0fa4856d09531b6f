// The central manager's fair-share table in a save file, and the job-queue
// daemons a restore or reset order goes to.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

// restoreFromFile compares the whole first line with this text, so changing it makes files saved
// earlier unreadable.
const char *const SAVE_FILE_HEADER = "ZVFAIRSHARE 1";
// Names travel as one word of a line.
constexpr int NAME_MAX_LENGTH = 1024;

bool plainName(const string &name) {
    if (name.empty() || name.length() > NAME_MAX_LENGTH) return false;
    // Blanks and control characters are refused because the reader's %s stops at white space, and
    // the rest of the name would be taken for the next field.
    for (const char *c = name.c_str(); *c != '\0'; c++)
        if (*c <= ' ' || *c == 0x7f) return false;
    return true;
}

}  // namespace

int cmFairShareHashtable::saveToFile(FILE *file) {
    int rc = 0;
    ZV_LOCK_READ(lock, "Lock for FairShareHashtable");
    if (fprintf(file, "%s\n", SAVE_FILE_HEADER) < 0) rc = errno;
    for (const auto &entry : records) {
        // A failed write ends the loop instead of returning, so the lock is still released below.
        if (rc != 0) break;
        const FairShareData *rec = entry.second;
        // A name that would not read back as one word is left out.
        if (!plainName(rec->fsName)) {
            dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: %s: the record %s is not saved.\n",
                     "cmFairShareHashtable::saveToFile", rec->label());
            continue;
        }
        // %a writes a double in hexadecimal without rounding, 0.5 as 0x1p-1 for instance, so %la
        // reads back the same value.
        if (fprintf(file, "%d %s %a %a %" PRId64 "\n", rec->fsType, rec->fsName.c_str(), rec->fsCpu,
                    rec->fsHxUsage, rec->fsTimeStamp) < 0)
            rc = errno;
    }
    ZV_LOCK_RELEASE(lock, "Lock for FairShareHashtable");
    // Earlier writes may only have filled the buffer, so a full disk can first show up in this
    // flush.
    if (rc == 0 && fflush(file) != 0) rc = errno;
    if (rc == 0 && ferror(file)) rc = EIO;
    return rc;
}

FairShareHashtable *cmFairShareHashtable::restoreFromFile(FILE *file, const char *name) {
    char line[NAME_MAX_LENGTH + 256];
    if (fgets(line, sizeof line, file) == nullptr ||
        strcmp(line, (std::string(SAVE_FILE_HEADER) + "\n").c_str()) != 0)
        return nullptr;
    auto *table = new FairShareHashtable(name);
    while (fgets(line, sizeof line, file) != nullptr) {
        char word[NAME_MAX_LENGTH + 1];
        int type = -1;
        double cpu = 0, hx = 0;
        int64_t stamp = 0;
        int used = 0;
        // %n is not counted in the result, hence 5 for six arguments. The 1024 in the format must
        // follow NAME_MAX_LENGTH, and word has one byte more for the terminator. What follows the
        // stamp must be just the newline, so a last line cut off inside its number is refused.
        if (sscanf(line, "%d %1024s %la %la %" SCNd64 "%n", &type, word, &cpu, &hx, &stamp,
                   &used) != 5 ||
            (type != FairShareData::FS_USER && type != FairShareData::FS_GROUP) ||
            strcmp(line + used, "\n") != 0) {
            // One bad line discards the records read so far; the caller gets a whole table or
            // none.
            delete table;
            return nullptr;
        }
        table->insert(new FairShareData(string(word), type, cpu, hx, stamp),
                      "cmFairShareHashtable::restoreFromFile");
    }
    // fgets returns null both at the end of the file and on a read error; only the first may yield
    // a table.
    if (ferror(file)) {
        delete table;
        return nullptr;
    }
    return table;
}

int cmFairShareHashtable::checkSchedds(SimpleVector<cmMachine *> &up, Vector<string> &down) {
    int down_count = 0;
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        cmMachine *m = dynamic_cast<cmMachine *>(static_cast<Machine *>(p));
        if (m == nullptr || !m->isCurrent() || !m->get_stanza_schedd_runs_here()) continue;
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        // One copy of the flags serves both tests below, so a machine changing state meanwhile
        // cannot end up in both lists or be missed by both.
        unsigned flags = m->machine_flags;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        if (flags & SCHEDD_UP) {
            m->get_ref("cmFairShareHashtable::checkSchedds");
            up.insert(m);
        } else if (flags & DAEMON_REPORTED) {
            // A machine with neither flag goes into no list. With one daemon up, one only reported
            // and one never heard of, up and down get one entry each and the answer is 1.
            down.insert(string(m->name()));
            down_count++;
        }
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
    return down_count;
}
