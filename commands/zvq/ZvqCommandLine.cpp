/*
 * Reads the command line in two passes and sets the state that the rest of the tool works from.
 * zvq_first_pass answers the help and version options and records a summary request,
 * zvq_query_object builds the matching query, zvq_configuration loads the cluster data, and
 * zvq_options checks and applies the remaining options. The main pass needs the configuration
 * before it, for the administrator test, the cluster options and the -s analysis. Each option is
 * checked against those seen earlier, and rules that need the whole line wait until the pass is
 * over. Most refusals end the process on the spot.
 */
#include "commands/zvq/ZvqCommandLine.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "commands/cmdutil/cmdutil.h"
#include "commands/zvq/UserFormat.h"
#include "commands/zvq/ZvClusterAttribute.h"
#include "commands/zvq/ZvqAnalysis.h"
#include "commands/zvq/ZvqHelpers.h"
#include "commands/zvq/ZvqState.h"
#include "commands/zvq/ZvqUsage.h"
#include "lib/api/ApiProcess.h"
#include "lib/api/ReservationId.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "platform/zvapi/api/ZvQuery.h"

namespace {

// For catalogue messages: a set and a number stand before the text in each call.
constexpr uint64_t MSG = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;

// Marked noreturn because the checks rely on it: the code after a refusal runs only when the
// refusal did not happen.
[[noreturn]] void finish(int code) {
    std::exit(code);
}

// 7315-038: the option given now and one given before.
void incompatible(const char *option, const char *other) {
    dprintfx(MSG, 1, 31, "%1$s: 7315-038 The %2$s option and the %3$s option are not compatible.\n",
             MyName, option, other);
}

// A message of set 14 that names only the tool.
void say(int number, const char *text) {
    // The text is used as the format and gets the tool's name as its single argument, so it may
    // refer to %1$s and nothing else.
    dprintfx(MSG, 14, number, text, MyName);
}

// The exit code is 1 for a wrong command line, whatever message came before.
[[noreturn]] void refuseWithUsage() {
    usage(1);
    finish(1);
}

// The options seen so far; 'j' stands for a job list (-j or plain words).
struct Seen {
    bool letter[128] = {};
    // The mask keeps the index within the 128 entries, even for a char that is negative.
    bool has(char c) const { return letter[static_cast<unsigned char>(c) & 127]; }
    void mark(char c) { letter[static_cast<unsigned char>(c) & 127] = true; }
};

// Shared by the checks in this file. takeOption marks a letter after its checks have passed, so an
// option does not clash with itself at its first use.
Seen seen;

// The first of others already given, or 0.
char firstSeen(const char *others) {
    for (const char *c = others; *c != '\0'; c++)
        if (seen.has(*c)) return *c;
    return 0;
}

// Refuses option with 7315-038 and the usage for each of others already
// given, in the order listed.
void clashes(char option, const char *others) {
    // Only options given earlier are in seen. A pair is refused in both orders only if each of the
    // two letters stands in the other's list, so a new exclusion belongs in two calls.
    for (const char *c = others; *c != '\0'; c++) {
        if (!seen.has(*c)) continue;
        char mine[3] = {'-', option, '\0'};
        char theirs[3] = {'-', *c, '\0'};
        incompatible(mine, theirs);
        // Does not return, so the first clash found is the only one reported.
        refuseWithUsage();
    }
}

// 7315-039 and the usage when any of others was given.
void clashesWithAny(const char *option, const char *others, const char *shown) {
    // The letters tested and the names shown are separate arguments; a change to one has to be
    // made in the other too.
    if (firstSeen(others) == 0) return;
    dprintfx(MSG, 1, 32,
             "%1$s: 7315-039 The %2$s option is not compatible with any of the following "
             "options: %3$s.\n",
             MyName, option, shown);
    refuseWithUsage();
}

bool jobListGiven() {
    return seen.has('j');
}

int summaryKind(const char *word, int &minor) {
    // -1 stands for a missing or unknown word, and minor is then left as it was.
    if (word == nullptr) return -1;
    const struct {
        const char *word;
        int minor;
    } kinds[] = {
        {"user", QRY_USER}, {"class", QRY_CLASSES}, {"group", QRY_GROUP}, {"total", QRY_TOTAL}};
    for (const auto &k : kinds) {
        // Case does not matter but the whole word must match: "Class" gives QRY_CLASSES, "cl"
        // gives -1.
        if (strcasecmp(word, k.word) != 0) continue;
        minor = k.minor;
        return 0;
    }
    return -1;
}

void takeJobList(char **words) {
    clashes('j', "S");
    // Plain words count as a list too, so -j together with plain words elsewhere on the line is
    // refused here.
    if (jobListGiven()) {
        say(335, "%1$s: 7315-273 A job list can be specified only once.\n");
        refuseWithUsage();
    }
    if (seen.has('u')) {
        say(336,
            "%1$s: 7315-274 A job list can not be specified when a user list has also been "
            "specified.\n");
        finish(1);
    }
    // Both options share one message; other[1] is the letter behind the dash.
    for (const char *other : {"-c", "-R"}) {
        if (!seen.has(other[1])) continue;
        dprintfx(MSG, 14, 634,
                 "%1$s: 7315-254 The %2$s option can not be used when a job list is also "
                 "specified.\n",
                 MyName, other);
        refuseWithUsage();
    }
    char **cursor = words;
    PROC_ID *ids = nullptr;
    int id_count = 0;
    // The second call turns the parsed ids into the step and job lists and runs only if the parse
    // succeeded. A parse that yields neither a job nor a step is treated as an error too, so a
    // list marked as given has at least one entry.
    if (GetProcs2(cursor, ids, id_count) == 0 ||
        CreateSteplistJoblist2(step_list, job_list, ids, step_count, job_count) == 0 ||
        job_count + step_count == 0) {
        // Freed on the failing path as well as below; ids starts as null for the case that the
        // parse sets nothing.
        freeProcIds(ids);
        say(337, "%1$s: 7315-275 An error was detected while processing the list of job names.\n");
        finish(1);
    }
    freeProcIds(ids);
    // Marked here and not left to takeOption, which does not mark plain words.
    seen.mark('j');
}

void takeUsers(char **words) {
    // Tested apart from the other clashes because this pair has a message of its own.
    if (seen.has('s')) {
        say(321, "%1$s: 7315-253 The -u option and the -s option are incompatible.\n");
        refuseWithUsage();
    }
    clashes('u', "pSw");
    if (jobListGiven()) {
        say(323,
            "%1$s: 7315-261 The -u option can not be used when a job list has already been "
            "specified.\n");
        refuseWithUsage();
    }
    char **cursor = words;
    // A repeated -u replaces the earlier list instead of adding to it, and the old one is freed
    // first.
    freeWordList(user_list);
    user_list = GetStrings2(cursor, user_count);
    // The count is tested before the pointer, so an option without names gets the usage, while a
    // list that could not be built gets the processing error.
    if (user_count == 0) {
        say(320,
            "%1$s: 7315-251 No userlist was specified. A userlist is required with the -u "
            "option.\n");
        refuseWithUsage();
    }
    if (user_list == nullptr) {
        say(325,
            "%1$s: 7315-263 Encountered one or more errors while processing the list of user "
            "names.\n");
        finish(1);
    }
}

void takeClasses(char **words) {
    // This pair has its own message, as with -u, and so is not in the list passed to clashes.
    if (seen.has('s')) {
        say(326, "%1$s: 7315-264 The -c option and the -s option are incompatible.\n");
        refuseWithUsage();
    }
    clashes('c', "pSwd");
    if (jobListGiven()) {
        dprintfx(MSG, 14, 634,
                 "%1$s: 7315-254 The %2$s option can not be used when a job list is also "
                 "specified.\n",
                 MyName, "-c");
        refuseWithUsage();
    }
    char **cursor = words;
    // As with -u, the last class list given is the one that counts.
    freeWordList(class_list);
    class_list = GetStrings2(cursor, class_count);
    if (class_count == 0) {
        say(327,
            "%1$s: 7315-265 No class list was specified. A class list is required with the "
            "-c option.\n");
        refuseWithUsage();
    }
    if (class_list == nullptr) {
        say(328,
            "%1$s: 7315-266 Encountered one or more errors while processing the list of "
            "class names.\n");
        finish(1);
    }
}

void takeHosts(char **words) {
    clashes('h', "S");
    char **cursor = words;
    // Two forms of the same hosts are kept until the end of the pass, because only then is it
    // known whether -X was given. checksAfterThePass picks the one to use.
    freeWordList(host_list);
    freeWordList(host_list_nodomain);
    host_list = GetHosts2(cursor, host_count);
    // Set back to the first word so that the second parse covers the same names as the first.
    cursor = words;
    host_list_nodomain = GetHosts(cursor, 0);
    if (host_count == 0) {
        say(319,
            "%1$s: 7315-250 No hostlist was specified. A hostlist is required with the -h "
            "option.\n");
        refuseWithUsage();
    }
    // Either form may be the one chosen later, so both must have been built.
    if (host_list == nullptr || host_list_nodomain == nullptr) {
        say(324,
            "%1$s: 7315-262 Encountered one or more errors while processing the list of host "
            "names.\n");
        finish(1);
    }
}

[[noreturn]] void refuseReservations() {
    say(633,
        "%1$s: 7315-252 Encountered one or more errors while processing the list of "
        "reservation IDs.\n");
    finish(1);
}

void takeReservations(char **words) {
    clashes('R', "bspwdS");
    if (jobListGiven()) {
        dprintfx(MSG, 14, 634,
                 "%1$s: 7315-254 The %2$s option can not be used when a job list is also "
                 "specified.\n",
                 MyName, "-R");
        refuseWithUsage();
    }
    char **cursor = words;
    freeWordList(reservation_list);
    reservation_list = GetStrings2(cursor, reservation_count);
    if (reservation_count == 0) {
        say(632,
            "%1$s: 7315-249 No reservation list was specified. A reservation list is "
            "required with the -R option.\n");
        refuseWithUsage();
    }
    // Ends the process, so the loop below has a list to work on.
    if (reservation_list == nullptr) refuseReservations();
    for (int i = 0; i < reservation_count; i++) {
        // Works on a copy: the entry is replaced only after its full form has been made, and one
        // id that cannot be completed refuses the whole list.
        string full(reservation_list[i]);
        if (formFullRid(full) != 0) refuseReservations();
        if (Cmd_Debug != 0)
            dprintfx(DBG_ALWAYS | DBG_NOHEADER, "relist[%d]=%s \t%s\n", i, reservation_list[i],
                     full.c_str());
        // The entries are C heap texts, so the new one is made with strdup to be freed in the same
        // way.
        std::free(reservation_list[i]);
        reservation_list[i] = strdup(full.c_str());
        if (reservation_list[i] == nullptr) OutOfMemory();
    }
}

void takeFormats(char option, char **words) {
    char **cursor = words;
    // -r and -f fill the same format list, which holds at most MAX_USER_FORMATS entries; their
    // clash lists keep the two from being mixed.
    if (GetUserFormatList(cursor, user_format_list, MAX_USER_FORMATS, user_format_count) != 0) {
        say(333,
            "%1$s: 7315-271 An error was detected while processing the parameters of the -r "
            "or -f option.\n");
        finish(1);
    }
    // Called for these two letters only, so whatever is not 'r' is 'f'.
    major_option |= option == 'r' ? QRY_RAW : QRY_FF;
}

void takeClusters(char **words) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *own = nullptr;
    // The multicluster object is fetched only to learn whether there is one.
    if (cluster != nullptr && cluster->get_multicluster() != 0) own = cluster->getMCluster();
    if (own == nullptr) {
        dprintfx(MSG, 17, 138, "%1$s: No multicluster environment found.\n", MyName);
        // Ends with 0: a missing multicluster is reported but does not count as a failure.
        finish(0);
    }
    // Gives back the reference from getMCluster, which was needed for the test alone.
    own->rel_ref("zvq -X");
    X_option = 1;
    char **cursor = words;
    GetClusters(cursor, cluster, cluster_list);
}

void checkVerify() {
    clashesWithAny("-V", "lrSfsucwRdpmb",
                   "-l, -s, -f, -c, -u, -w, -r, -p, -R, -d, -b, -S, or -m option");
    // Set by zvq_configuration, which therefore has to run before this pass.
    if (UserIsAdministrator == 0) {
        dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                 "%s: The special %s option may only be used by "
                 "administrators.\n",
                 MyName, "-V");
        finish(1);
    }
}

// One option of the main pass: its checks against those given before, then
// its effect.
void takeOption(char c, ZvGetOpt &opts) {
    // The words belong to this function. The take functions parse them into lists of their own,
    // and the words are freed after the switch.
    char **words = opts.list();
    switch (c) {
        case 'D':
            Cmd_Debug = 1;
            break;
        case 'X':
            takeClusters(words);
            break;
        case 'j':
        case '@':
            takeJobList(words);
            break;
        case 'h':
            takeHosts(words);
            break;
        case 'u':
            takeUsers(words);
            break;
        case 'c':
            takeClasses(words);
            break;
        case 'R':
            takeReservations(words);
            break;
        case 'x':
            clashes('x', "S");
            // These four share one message that names them all, so they are not passed to clashes.
            if (firstSeen("frsp") != 0) {
                say(329,
                    "%1$s: 7315-267 The -x option is not compatible with the -s, -p, -r, or "
                    "-f options.\n");
                refuseWithUsage();
            }
            clashes('x', "w");
            // The kinds are or-ed in, and checksAfterThePass later accepts only a result that is a
            // listed kind.
            minor_option |= QRY_EXTENDED;
            break;
        case 'V':
            checkVerify();
            V_option = 1;
            break;
        case 'd':
            clashes('d', "bS");
            clashesWithAny("-d", "rlfsucwRpm",
                           "-l, -s, -f, -c, -u, -w, -r, -p, -R, -b, or -m option");
            major_option |= QRY_USERSJCF;
            break;
        case 's':
            clashes('s', "buxrfcwdRpS");
            minor_option |= QRY_ENHANCED;
            break;
        case 'p':
            clashes('p', "buxrfcwdRhsS");
            minor_option |= QRY_PMPT;
            break;
        case 'b':
            clashes('b', "sprfwdlmS");
            minor_option |= QRY_HX;
            break;
        case 'l':
            clashes('l', "rfwdbmS");
            major_option |= QRY_LONG;
            break;
        case 'm':
            clashes('m', "rfwdblS");
            // The same major kind as -l; m_option is what tells the two apart later.
            major_option |= QRY_LONG;
            m_option = 1;
            break;
        case 'r':
            clashes('r', "lspxfwdbmS");
            takeFormats('r', words);
            break;
        case 'f':
            clashes('f', "lspxrwdmS");
            takeFormats('f', words);
            break;
        case 'w':
            clashes('w', "lfspxrcRdbm");
            clashes('w', "S");
            // Assigned, not or-ed, because the statistics are a kind of their own. Earlier -x, -s,
            // -p and -b, which or their bits into this variable, have been refused above.
            minor_option = QRY_OSTRABSTAT;
            break;
        case 'W':
            clashes('W', "S");
            W_option = 1;
            break;
        case 'S':
            // Read by the first pass.
            break;
        default:
            // Freed here as well, since the refusal does not come back to the common line below.
            ZvGetOpt::freelist(words);
            refuseWithUsage();
    }
    ZvGetOpt::freelist(words);
    // '@' is no option letter; takeJobList has already recorded those words as 'j'.
    if (c != '@') seen.mark(c);
}

bool validMajor(int kind) {
    // Compares for equality, so a mix of several kinds passes only if the mixed value is itself
    // one of those listed.
    for (int k : {QRY_LONG, QRY_STD, QRY_FF, QRY_RAW, QRY_USERSJCF, QRY_SUMMARY})
        if (kind == k) return true;
    return false;
}

bool validMinor(int kind) {
    for (int k : {QRY_REGULAR, QRY_EXTENDED, QRY_ENHANCED, QRY_ENH_TASK, QRY_OSTRABSTAT, QRY_HX,
                  QRY_PMPT, QRY_USER, QRY_GROUP, QRY_CLASSES, QRY_TOTAL})
        if (kind == k) return true;
    return false;
}

bool listHoldsJob() {
    return job_count > 0;
}

void checkStatistics() {
    if (host_count > 1) {
        say(454, "%1$s: 7315-279 The -w option only supports a single hostname.\n");
        refuseWithUsage();
    }
    if (host_count > 0 && !jobListGiven()) {
        say(453,
            "%1$s: 7315-278 A step id must be specified when the -w and -h options are "
            "specified.\n");
        refuseWithUsage();
    }
    // A job name puts an entry into job_count, while a step id goes to step_count. One host with
    // one step id passes; the same host with a job name is refused, since it does not single out a
    // step.
    if (host_count > 0 && listHoldsJob()) {
        say(453,
            "%1$s: 7315-278 A step id must be specified when the -w and -h options are "
            "specified.\n");
        refuseWithUsage();
    }
    if (step_count > 1) {
        say(455, "%1$s: 7315-280 The combination of -w and -h only supports a single step id.\n");
        refuseWithUsage();
    }
}

void mustGoWith(const char *option, const char *with) {
    dprintfx(MSG, 14, 692,
             "%1$s: 7315-416 The %2$s option must be specified with the %3$s option.\n", MyName,
             option, with);
    finish(1);
}

void checksAfterThePass() {
    // Has to come before selected_hosts is set from host_list further down, or that pointer would
    // refer to the freed list.
    if (X_option != 0) {
        freeWordList(host_list);
        host_list = host_list_nodomain;
        // The list now has one owner, host_list; without this both names would point at the same
        // memory and a later free could hit it twice.
        host_list_nodomain = nullptr;
        if (seen.has('x') || seen.has('w')) {
            incompatible("-X", "-x or -w");
            finish(1);
        }
    }
    // Any of these selections narrows the query.
    if (jobListGiven() || seen.has('c') || seen.has('R') || seen.has('h') || seen.has('u'))
        query_all_jobs = 0;
    // Tested after the pass so that -x may stand before or after the option that needs it.
    if (seen.has('d') && !seen.has('x')) mustGoWith("-d", "-x");
    if (seen.has('V') && !seen.has('x')) mustGoWith("-V", "-x");
    // The minor default comes first because the major default looks at the minor kind: a plain
    // call becomes QRY_REGULAR with QRY_STD, while -s alone becomes QRY_ENHANCED with QRY_LONG.
    if (minor_option == 0) minor_option = QRY_REGULAR;
    if (major_option == 0) major_option = minor_option == QRY_ENHANCED ? QRY_LONG : QRY_STD;
    if (seen.has('h')) {
        selected_hosts = host_list;
        selected_host_count = size_of_list(host_list);
    }
    // A guard on the result of the option checks: what reaches this line has to be exactly one
    // major and one minor kind.
    if (!validMajor(major_option) || !validMinor(minor_option)) InternalErrors();
    if (seen.has('s') && !jobListGiven()) {
        say(322, "%1$s: 7315-255 A job list must be specified if the -s option is used.\n");
        refuseWithUsage();
    }
    if (seen.has('p') && !jobListGiven()) {
        say(343,
            "%1$s: 7315-276 A list of job names or step names must be specified when the -p "
            "option is specified.\n");
        refuseWithUsage();
    }
    // -w is let through as well, because checkStatistics has its own rules for hosts and steps.
    if (jobListGiven() && seen.has('h') && !seen.has('s') && !seen.has('w')) {
        say(339,
            "%1$s: 7315-277 The -h option is compatible with a job list only when the -s "
            "option is also specified.\n");
        refuseWithUsage();
    }
    if (seen.has('w')) checkStatistics();
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr && cluster->get_multicluster() != 0) {
        if (ZvMCluster *own = cluster->getMCluster(); own != nullptr) {
            // The name is copied before the reference to the multicluster is given back.
            local_cluster_name = own->getMyName();
            cluster_name = local_cluster_name;
            own->rel_ref("zvq local cluster");
        }
        if (cluster->isScaleAcrossMain() != 0) query_main = 1;
    }
    // The analysis is complete in itself: on this path the process ends with its exit code, and
    // the caller of zvq_options does not get control back. With -X the pass carries on to the
    // normal query.
    if (seen.has('s') && X_option == 0) {
        if (job_count + step_count == 0) {
            say(583,
                "%1$s: 7315-424 A list of job names or step names must be specified when the "
                "-s option is specified.\n");
            refuseWithUsage();
        }
        if (seen.has('h') && selected_host_count == 0) {
            say(324,
                "%1$s: 7315-262 Encountered one or more errors while processing the list of "
                "host names.\n");
            finish(1);
        }
        // -l and -m both ask for the long listing before each analysis.
        finish(Process_ZVQDS_Query(job_list, job_count, step_list, step_count,
                                   seen.has('l') || seen.has('m') ? 1 : 0));
    }
    if (seen.has('p') && job_count + step_count == 0) {
        say(343,
            "%1$s: 7315-276 A list of job names or step names must be specified when the -p "
            "option is specified.\n");
        refuseWithUsage();
    }
    // -x on its own sets only this flag and the minor kind; -d and -V build on it.
    if (seen.has('x')) schedd_query = 1;
}

std::string trimmedLine(const char *text) {
    std::string s = text;
    // Keeps the first line only and then drops blanks at its end: "cm01 \nrest" becomes "cm01".
    // Blanks at the start stay, and a text of blanks alone becomes empty.
    size_t end = s.find_first_of("\r\n");
    if (end != std::string::npos) s.resize(end);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

}  // namespace

void zvq_first_pass(int argc, char **argv) {
    if (refuseNonAscii(argc, argv) != 0) finish(1);
    // Done in the first pass, ahead of the -s analysis, whose query may bring in steps that carry
    // this attribute.
    registerClusterAttributeCreator();
    ZvGetOpt opts(argc, argv, "?HvS:");
    char c = 0;
    while (opts.next(c) != -1) {
        switch (c) {
            case '?':
                usage(0);
                finish(0);
            case 'H':
                extended_usage();
            case 'v':
                printVersionLine(MyName);
                finish(0);
            case 'S': {
                int minor = 0;
                // The kind is looked up before any option is stored, so a wrong word leaves no
                // half-made summary request.
                if (summaryKind(opts.value(), minor) != 0) {
                    // A usage error: 1, not the 0 a summary without a kind once gave.
                    dprintfx(MSG, 14, 693,
                             "%1$s: 7315-417 No valid job summary type was specified. A valid "
                             "job summary type is required with the -S option.\n",
                             MyName);
                    finish(1);
                }
                // These two are the first pass's only message to the later steps: zvq_query_object
                // chooses the query class by the major kind, and zvq_options keeps both values
                // when it finds QRY_SUMMARY.
                minor_option = minor;
                major_option = QRY_SUMMARY;
                break;
            }
            default:
                // Other options are left to the main pass, which reads the same arguments again.
                break;
        }
    }
}

void zvq_query_object(ZvqPrinters &printers) {
    printers.severe();
    try {
        // The summary has a query class of its own, so the first pass must have run by now.
        if (major_option == QRY_SUMMARY)
            query = std::make_unique<ZvQueryJobQueueSummary>();
        else
            query = std::make_unique<ZvQueryJobs>();
    } catch (ZvError *e) {
        // Printing is turned back on before the error is explained, otherwise its text could be
        // held back.
        printers.speak();
        e->explain(1);
        delete e;
        finish(1);
    } catch (const std::bad_alloc &) {
        // An assignment that throws leaves the old pointer in place; clearing it lets the test
        // below see the failure.
        query.reset();
    }
    printers.speak();
    if (query == nullptr) InternalErrors();
}

void zvq_configuration(ZvqPrinters &printers) {
    // Covers the creation of the process alone, so that the message below is printed normally.
    printers.silence();
    ApiProcess *process = ApiProcess::create(1);
    printers.speak();
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (ZvNetProcess::theConfig == nullptr || cluster == nullptr) {
        dprintfx(MSG, 1, 17, "%1$s: 7315-023 Could not obtain configuration data.\n", MyName);
    }
    if (process->record.local_domain) {
        process->record.local_domain = 0;
        // The bit has to go with the changed value, so that the change of the field is recorded
        // too.
        process->record.changes.setChangeBit(ZV_VarLocalDomain);
    }
    // Tested even when the configuration is missing; a failed credential ends the tool, whereas
    // missing configuration only ends this function.
    if (process->credential != nullptr && process->credential->check() < 0) finish(1);
    if (ZvNetProcess::theConfig == nullptr || cluster == nullptr) return;
    char host[256] = {};
    // The buffer starts as zeroes and its last byte is not offered to the call, so a name that is
    // cut off still ends properly.
    if (gethostname(host, sizeof host - 1) == 0) {
        string name(host);
        adjustHostName(name);
        std::snprintf(OfficialHostname, sizeof OfficialHostname, "%s", name.c_str());
    }
    // The machine from an earlier call is given back before the pointer is replaced.
    if (MyMachine != nullptr) MyMachine->rel_ref(__PRETTY_FUNCTION__);
    MyMachine = Machine::find_machine(OfficialHostname);
    config_machine_list.clear();
    // The read lock covers the whole walk, because at keeps a position inside the tree. A return
    // added between the two lock lines would leave the lock held.
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level at;
    for (void *m = Machine::machineNamePath.locate_first(at); m != nullptr;
         m = Machine::machineNamePath.locate_next(at))
        config_machine_list.insert(static_cast<Machine *>(m)->getMyName());
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
    const Vector<string> &managers = cluster->get_central_manager_list();
    // The first configured manager is the fallback for activeCM below.
    if (managers.size() > 0) Central_Manager = managers[0];
    LogDir = cluster->get_log_directory();
    char *recorded = ReadCmRec(LogDir.c_str());
    // Copied into a string before the record is freed on the next line.
    std::string active = recorded != nullptr ? trimmedLine(recorded) : "";
    std::free(recorded);
    // The recorded manager wins over the configured one. This is the host that the -s analysis
    // sends its query to, so it must be set before zvq_options runs.
    activeCM = active.empty() ? Central_Manager : string(active.c_str());
    const Vector<string> &admins = cluster->get_zorva_admin();
    admin_list.clear();
    for (int i = 0; i < admins.size(); i++) admin_list.insert(admins[i]);
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr) UserName = pw->pw_name;
    // Cleared first and set only on an exact match, so a user missing from the list, or a second
    // call with other data, does not keep an earlier right.
    UserIsAdministrator = 0;
    for (int i = 0; i < admin_list.size(); i++)
        if (std::strcmp(admin_list[i].c_str(), UserName.c_str()) == 0) UserIsAdministrator = 1;
}

void zvq_options(int argc, char **argv) {
    // A summary request from the first pass is kept; otherwise both start from 0, since the
    // options or their bits into them and 0 later means that no kind was chosen.
    if (major_option != QRY_SUMMARY) major_option = minor_option = 0;
    ZvGetOpt opts(argc, argv, "DX^j^h^u^c^xVdspblmr!%f!%wR^WS^");
    char c = 0;
    while (opts.next(c) != -1) takeOption(c, opts);
    // Runs once every option is in seen and the lists are filled; with -s and without -X it does
    // not return.
    checksAfterThePass();
}
