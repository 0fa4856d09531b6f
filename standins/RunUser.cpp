/*
 * Looks up accounts in the system's user database and decides whether a job may run under one.
 * lookUp serves both resolveRunUser, by name, and ownUserName, by uid; safeStepName is a separate
 * check on text alone.
 */
#include "standins/RunUser.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The passwd entry of the name, or of the uid when the name is empty.
bool lookUp(const std::string &name, uid_t uid, RunUser &user) {
    struct passwd pw;
    struct passwd *found = nullptr;
    // The strings in pw point into this buffer, so they are copied into user before it goes.
    std::vector<char> buf(16384);
    int rc = name.empty() ? getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)
                          : getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
    if (rc != 0 || found == nullptr) return false;
    user.name = pw.pw_name;
    user.uid = pw.pw_uid;
    user.gid = pw.pw_gid;
    user.home = pw.pw_dir != nullptr ? pw.pw_dir : "/";
    int count = 64;
    for (int attempt = 0; attempt < 4; attempt++) {
        user.groups.assign(static_cast<size_t>(count), 0);
        int n = count;
        if (getgrouplist(pw.pw_name, pw.pw_gid, user.groups.data(), &n) >= 0) {
            user.groups.resize(static_cast<size_t>(n));
            return true;
        }
        // On a short array getgrouplist reports the count needed: with 100 groups the first try at
        // 64 fails and the second has room for 100. Doubling covers a count that was not raised.
        count = n > count ? n : count * 2;
    }
    return false;
}

}  // namespace

bool resolveRunUser(const std::string &name, uid_t self, RunUser &user, std::string &why) {
    user = RunUser{};
    // An empty name must stop here, because lookUp would take it as a search by uid 0 and find
    // root.
    if (name.empty() || !lookUp(name, 0, user)) {
        why = "the user \"" + name + "\" is not known here";
        return false;
    }
    if (self != 0 && user.uid != self) {
        why = "this stand-in runs only jobs of its own user, not of " + name;
        return false;
    }
    // The test is on the uid found, so an account of another name with uid 0 is refused as well.
    if (user.uid == 0) {
        why = "no job runs as root";
        return false;
    }
    return true;
}

std::string ownUserName() {
    RunUser user;
    return lookUp("", getuid(), user) ? user.name : std::string();
}

bool safeStepName(const std::string &step_id) {
    // Refusing a leading dot rules out "." and "..", and the character set below has no slash, so
    // the name stays a single path component.
    if (step_id.empty() || step_id[0] == '.' || step_id.size() > 255) return false;
    for (char c : step_id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}
