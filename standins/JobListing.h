// The job-listing client's work: one job query (31) of every job to the
// central manager, over TCP with a MUNGE credential or over the Unix socket,
// and one line per step of the answer.
#pragma once

#include <string>
#include <vector>

struct JobListing {
    // One line of the listing.
    struct Line {
        std::string job, owner, step, job_class, state, machines;
    };
    // How the query goes: over TCP to host:port with a credential of the
    // munged at munge_socket, or, when unix_path is set, over that socket.
    std::string host = "127.0.0.1";
    int port = 0;
    std::string munge_socket;
    std::string unix_path;

    // The steps of the answer, and its ending integer; false with why when
    // no whole answer came.
    bool query(std::vector<Line> &lines, int &ending, std::string &why) const;
    // The lines as the client prints them, a heading first.
    static std::string format(const std::vector<Line> &lines);
};
