// The job queue tool's process-wide state: the display and query kinds, the
// option flags and the lists its command line collects, the values taken
// from the configuration, and the exit code. The tool is one thread: the
// command line sets everything before the query passes read it.
#pragma once

#include <memory>

#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class Machine;
class ZvQuery;

// How the steps are shown; options combine by bitwise or.
enum MajorDisplayOption : int {
    QRY_LONG = 1,
    QRY_STD = 2,
    QRY_FF = 4,
    QRY_RAW = 8,
    QRY_CONCISE = 16,
    QRY_HOST = 32,
    QRY_USERSJCF = 64,
    QRY_SUMMARY = 128,
};

// What is asked, and of whom.
enum MinorDisplayOption : int {
    QRY_REGULAR = 1,
    QRY_EXTENDED = 2,
    QRY_ENHANCED = 4,
    QRY_ENH_TASK = 8,
    QRY_CONCISE_STEP = 16,
    QRY_HOST_INFO = 32,
    QRY_OSTRABSTAT = 64,
    QRY_HX = 128,
    QRY_PMPT = 256,
    QRY_USER = 1024,
    QRY_GROUP = 2048,
    QRY_CLASSES = 4096,
    QRY_TOTAL = 8192,
};

// The room of the -f and -r code list.
constexpr int MAX_USER_FORMATS = 32;

extern int major_option;
extern int minor_option;
extern int W_option;   // -W: columns as wide as their longest value
extern int X_option;   // -X: one pass per cluster
extern int Cmd_Debug;  // -D: debug lines
extern int m_option;   // -m: the medium selection, steps without lists
extern int V_option;   // -V: the step verified by the job-queue daemon
// 0 once any selection narrows the query; the wording of the count line.
extern int query_all_jobs;
// -x: the job-queue daemons are asked.
extern int schedd_query;
// This cluster is the main scale-across cluster.
extern int query_main;

// Null-terminated lists of C heap texts (freeWordList), null when not given.
extern char **job_list;
extern char **step_list;
extern int job_count;
extern int step_count;
extern char **user_list;
extern int user_count;
extern char **class_list;
extern int class_count;
extern char **host_list;
extern int host_count;
// The -h words as typed, without domain completion (used with -X).
extern char **host_list_nodomain;
extern char **reservation_list;
extern int reservation_count;
// The host selection the step analysis reads (the -h list once checked).
extern char **selected_hosts;
extern int selected_host_count;

// The -f or -r category codes in command-line order.
extern int user_format_list[MAX_USER_FORMATS];
extern int user_format_count;

extern SimpleVector<string> cluster_list;
extern string local_cluster_name;
extern string cluster_name;
extern string env_string;

// From the configuration.
extern string Central_Manager;  // the first of CENTRAL_MANAGER_LIST
extern string activeCM;         // Zorva_CM in LogDir, else Central_Manager
extern string LogDir;
extern string UserName;
extern int UserIsAdministrator;
extern SimpleVector<string> admin_list;
extern SimpleVector<string> config_machine_list;
// The local machine's record (referenced), null when the configuration
// names no machine for OfficialHostname.
extern Machine *MyMachine;
// The query object of the passes: job queue summaries with -S, else jobs.
extern std::unique_ptr<ZvQuery> query;

void set_rc(int code);
int get_rc();
