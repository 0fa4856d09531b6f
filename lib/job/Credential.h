// Who submitted a job, as the submitting process knew itself: its user and
// group by name and number. A daemon that takes the job trusts only the
// identity its connection proves (docs/security.md); this is what the job
// says of itself.
#pragma once

#include <sys/types.h>

#include "lib/util/String.h"

class Credential {
public:
    const string &uname() const { return _uname; }
    uid_t uid() const { return _uid; }
    const string &gname() const { return _gname; }
    gid_t gid() const { return _gid; }
    void user(const char *name, uid_t id) {
        _uname = name;
        _uid = id;
    }
    void group(const char *name, gid_t id) {
        _gname = name;
        _gid = id;
    }

private:
    string _uname;
    uid_t _uid = 0;
    string _gname;
    gid_t _gid = 0;
};
