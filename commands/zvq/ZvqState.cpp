/*
 * Gives the tool's shared state its storage and starting values; apart from the exit code, which
 * is reached through set_rc and get_rc, the variables are open to direct reading and writing.
 */
#include "commands/zvq/ZvqState.h"

#include "platform/zvapi/api/ZvQuery.h"

int major_option = 0;
int minor_option = 0;
int W_option = 0;
int X_option = 0;
int Cmd_Debug = 0;
int m_option = 0;
int V_option = 0;
int query_all_jobs = 1;
int schedd_query = 0;
int query_main = 0;

char **job_list = nullptr;
char **step_list = nullptr;
int job_count = 0;
int step_count = 0;
char **user_list = nullptr;
int user_count = 0;
char **class_list = nullptr;
int class_count = 0;
char **host_list = nullptr;
int host_count = 0;
char **host_list_nodomain = nullptr;
char **reservation_list = nullptr;
int reservation_count = 0;
char **selected_hosts = nullptr;
int selected_host_count = 0;

int user_format_list[MAX_USER_FORMATS] = {};
int user_format_count = 0;

SimpleVector<string> cluster_list(0, 5);
string local_cluster_name;
string cluster_name;
string env_string;

string Central_Manager;
string activeCM;
string LogDir;
string UserName;
int UserIsAdministrator = 0;
SimpleVector<string> admin_list(0, 5);
SimpleVector<string> config_machine_list(0, 5);
Machine *MyMachine = nullptr;
std::unique_ptr<ZvQuery> query;

namespace {
int _rc = 0;
}

// The last call wins: a later 0 replaces an earlier failure code, so a caller that wants to keep a
// failure must not set the code again.
void set_rc(int code) {
    _rc = code;
}

int get_rc() {
    return _rc;
}
