/*
 * Turns command-line words into heap lists of texts or job records, and splits such records into
 * step and job words. The string and host collectors share collect, the identifier collectors
 * share procs, and both move the caller's cursor past each word they keep. Lists start with a
 * fixed room and grow in steps, with the unused tail kept zero so that a list can be walked or
 * freed at any moment. When a list cannot be completed, it is freed and its pointer and count are
 * cleared, so the caller gets a whole list or none.
 */
#include "commands/cmdutil/Collectors.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/cmdutil/ToolFrame.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"

namespace {

constexpr int FIRST_ROOM = 128;
constexpr int GROWTH = 32;

void outOfMemory() {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 1, 10,
             "%1$s: 7315-010 Unable to allocate memory.\n", MyName);
}

// A word list with room for room entries and the terminator, all null.
char **newList(int room) {
    return static_cast<char **>(std::calloc(room + 1, sizeof(char *)));
}

// Grows list (room entries in use of room) by GROWTH, the new entries null.
bool grow(char **&list, int &room) {
    // The result goes to a second pointer because a failed realloc leaves the old block alive, and
    // the caller must still be able to free it.
    auto *bigger = static_cast<char **>(std::realloc(list, (room + GROWTH + 1) * sizeof(char *)));
    if (bigger == nullptr) return false;
    // Growing from 128 to 160 clears entries 129 to 160; entry 128, the old terminator, is null
    // already and takes the next word.
    for (int i = room + 1; i <= room + GROWTH; i++) bigger[i] = nullptr;
    list = bigger;
    room += GROWTH;
    return true;
}

// A failed strdup leaves null in the slot and count unchanged, so the list stays terminated and
// can go to freeWordList.
bool append(char **&list, int &count, int &room, const char *text) {
    if (count == room && !grow(list, room)) return false;
    list[count] = strdup(text);
    if (list[count] == nullptr) return false;
    count++;
    return true;
}

bool optionWord(const char *word) {
    return word[0] == '-';
}

char **collect(char **&cursor, int &count, bool canonical) {
    count = 0;
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    int room = FIRST_ROOM;
    char **list = newList(room);
    if (list == nullptr) {
        outOfMemory();
        return nullptr;
    }
    // The cursor moves only after a word is stored, so it ends at the option word or null that
    // stopped the run, or at the word that could not be stored.
    while (*cursor != nullptr && !optionWord(*cursor)) {
        string word(*cursor);
        if (canonical) adjustHostName(word);
        if (!append(list, count, room, word.c_str())) {
            outOfMemory();
            freeWordList(list);
            count = 0;
            return nullptr;
        }
        ++cursor;
    }
    return list;
}

void badIdentifier(const char *word) {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 12, 8,
             "%1$s: 7315-232 The format of character string specified \"%2$s\" is not valid for "
             "a Zorvane job or job step.\n",
             MyName, word);
}

// Builds the record array in the same way as collect builds a word list, but one bad word discards
// everything read before it. The record with cluster 0 after the last one is what ends the array
// for freeProcIds and CreateSteplistJoblist2.
int procs(char **&cursor, PROC_ID *&records, int &count, bool second_form) {
    count = 0;
    int room = FIRST_ROOM;
    records = static_cast<PROC_ID *>(std::calloc(room + 1, sizeof(PROC_ID)));
    if (records == nullptr) {
        outOfMemory();
        return 0;
    }
    while (cursor != nullptr && *cursor != nullptr) {
        if (second_form && optionWord(*cursor)) break;
        std::string word = *cursor;
        // Without an '@', find gives npos and substr keeps the whole word; "h.5@x" becomes "h.5".
        if (second_form) word = word.substr(0, word.find('@'));
        PROC_ID id{};
        if (ConvertToProcId(word.c_str(), &id) != 0) {
            badIdentifier(*cursor);
            freeProcIds(records);
            count = 0;
            return 0;
        }
        if (count == room) {
            auto *bigger = static_cast<PROC_ID *>(
                std::realloc(records, (room + GROWTH + 1) * sizeof(PROC_ID)));
            if (bigger == nullptr) {
                // This id is not in records yet, so freeProcIds would not reach its host text.
                std::free(id.from_host);
                outOfMemory();
                freeProcIds(records);
                count = 0;
                return 0;
            }
            // The old terminator at index room is zero already; the GROWTH records after it are
            // raw memory from realloc and must be cleared to end the array.
            std::memset(bigger + room + 1, 0, GROWTH * sizeof(PROC_ID));
            records = bigger;
            room += GROWTH;
        }
        // The struct copy hands the from_host block to the array, which frees it from now on.
        records[count++] = id;
        ++cursor;
    }
    return 1;
}

// For " a b " first is 1 and the last non-blank is at 3, so three characters, "a b", remain; inner
// blanks are kept.
std::string trimmed(const char *word) {
    std::string w = word;
    const char *blanks = " \t\r\n\f\v";
    size_t first = w.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return w.substr(first, w.find_last_not_of(blanks) - first + 1);
}

void addOnce(SimpleVector<string> &clusters, const string &name) {
    if (!clusters.find(name)) clusters.insert(name);
}

// Adds the local name first, then each remote cluster whose usage lists at least one inbound host.
// The own and remote objects are each released with rel_ref after use, and the usage object is
// deleted here, so a new early exit must do the same.
void addReachable(ZvCluster *cluster, SimpleVector<string> &clusters) {
    if (cluster->get_multicluster() == 0) return;
    ZvMCluster *own = cluster->getMCluster();
    if (own == nullptr) return;
    addOnce(clusters, own->getMyName());
    int at = 0;
    for (ZvMCluster *remote = own->getFirstRemoteCluster(at); remote != nullptr;
         remote = own->getNextRemoteCluster(at)) {
        ZvMClusterUsage *usage = own->clusterUsage(remote);
        if (usage != nullptr && usage->inbound_hosts.size() > 0)
            addOnce(clusters, usage->cluster_name);
        delete usage;
        remote->rel_ref("GetClusters");
    }
    own->rel_ref("GetClusters");
}

}  // namespace

char **GetStrings(char **&cursor) {
    int count = 0;
    return collect(cursor, count, false);
}

char **GetStrings2(char **&cursor, int &count) {
    return collect(cursor, count, false);
}

// Only the value 1 turns on the name adjustment; other non-zero values leave the words as given.
char **GetHosts(char **&cursor, int append_domain) {
    int count = 0;
    return collect(cursor, count, append_domain == 1);
}

char **GetHosts2(char **&cursor, int &count) {
    return collect(cursor, count, true);
}

int GetProcs(char **&cursor, PROC_ID *&records) {
    int count = 0;
    return procs(cursor, records, count, false);
}

int GetProcs2(char **&cursor, PROC_ID *&records, int &count) {
    return procs(cursor, records, count, true);
}

int CreateSteplistJoblist2(char **&steps, char **&jobs, PROC_ID *records, int &step_count,
                           int &job_count) {
    steps = jobs = nullptr;
    step_count = job_count = 0;
    if (records == nullptr || records[0].cluster == 0) return 0;
    int step_room = FIRST_ROOM;
    int job_room = FIRST_ROOM;
    steps = newList(step_room);
    jobs = newList(job_room);
    bool ok = steps != nullptr && jobs != nullptr;
    // Only cluster 0 ends the walk, so a record with a negative cluster is skipped and those after
    // it are still read.
    for (PROC_ID *r = records; ok && r->cluster != 0; ++r) {
        if (r->cluster < 0 || r->from_host == nullptr || std::strlen(r->from_host) > 255 ||
            r->proc < -1)
            continue;
        // A host of 255 characters, two dots, two ten-digit numbers and the terminator need 278
        // bytes, so the length check above keeps the text from being cut.
        char text[300];
        // Host "h" with cluster 12 gives the job word "h.12" for proc -1 and the step word
        // "h.12.3" for proc 3.
        if (r->proc == -1) {
            std::snprintf(text, sizeof text, "%s.%d", r->from_host, r->cluster);
            ok = append(jobs, job_count, job_room, text);
        } else {
            std::snprintf(text, sizeof text, "%s.%d.%d", r->from_host, r->cluster, r->proc);
            ok = append(steps, step_count, step_room, text);
        }
    }
    if (!ok) {
        outOfMemory();
        freeWordList(steps);
        freeWordList(jobs);
        step_count = job_count = 0;
        return 0;
    }
    return 1;
}

int CreateSteplistJoblist(char **&steps, char **&jobs, PROC_ID *records) {
    int step_count = 0;
    int job_count = 0;
    return CreateSteplistJoblist2(steps, jobs, records, step_count, job_count);
}

void GetClusters(char **&cursor, ZvCluster *cluster, SimpleVector<string> &clusters) {
    while (cursor != nullptr && *cursor != nullptr && !optionWord(*cursor)) {
        std::string word = trimmed(*cursor);
        // Advancing before the word is examined lets the continue below go on to the next word
        // instead of meeting "all" again.
        ++cursor;
        if (word == "any") {
            dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                     "The reserved word \"%1$s\" is not a valid value for -X for this command.\n",
                     "any");
            std::exit(1);
        }
        if (word == "all") {
            if (cluster == nullptr) {
                clusters.clear();
                clusters.insert(string("all"));
            } else {
                addReachable(cluster, clusters);
            }
            continue;
        }
        addOnce(clusters, string(word.c_str()));
    }
}

int CmpNoCase(const string &a, const string &b) {
    return strcasecmp(a.c_str(), b.c_str());
}

// Frees up to the first null entry, so a list must have no gaps. Clearing the caller's pointer
// makes a second call do nothing.
void freeWordList(char **&list) {
    if (list == nullptr) return;
    for (char **w = list; *w != nullptr; ++w) std::free(*w);
    std::free(list);
    list = nullptr;
}

void freeProcIds(PROC_ID *&records) {
    if (records == nullptr) return;
    for (PROC_ID *r = records; r->cluster != 0; ++r) std::free(r->from_host);
    std::free(records);
    records = nullptr;
}
