// zvsubmit -s: the socket on which the job's monitor program reports each
// ended step, and the wait until every step reported.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/cmdutil/JobEndNotice.h"

class JobEndListener {
public:
    // Whether the central manager still knows the job: 1 yes, 0 no, -1 it
    // could not be asked.
    using JobCheck = std::function<int()>;

    JobEndListener() = default;
    ~JobEndListener();
    JobEndListener(const JobEndListener &) = delete;
    JobEndListener &operator=(const JobEndListener &) = delete;

    // A socket listening on this host's own address (family AF_INET or
    // AF_INET6), a port the system chooses and a fresh nonce; the monitor
    // program is release_dir/bin/zvstepnotify. 0, or -1 after a 7342-860
    // line per failed call.
    int setUp(int family, const std::string &release_dir);
    const std::string &monitorProgram() const { return monitor_program; }
    const std::string &monitorArgument() const { return monitor_argument; }

    // Waits until each of the steps sent its notice; a repeat or a
    // connection without the nonce is closed and not counted. Every
    // check_seconds without a notice the job is checked: a job the central
    // manager twice in a row no longer knows, with steps unreported, ends
    // the wait. 0 when every step reported; -1 after 7315-096.
    int wait(const std::vector<std::string> &step_ids, const JobCheck &check,
             int check_seconds = 30);
    // Closes the socket; the wait's end does too.
    void close();

private:
    // The step one accepted connection names, or empty.
    std::string receive(int connection) const;

    int fd = -1;
    std::string nonce;
    std::string monitor_program;
    std::string monitor_argument;
};
