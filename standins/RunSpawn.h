// How the execution stand-in starts a program without copying its own
// address space: vfork, so the child borrows the stand-in's memory and
// starting costs the same however large the stand-in and however many
// threads it has; the calling thread waits only until the program runs or
// its child gave up. The child makes only raw system calls: it leads a
// process group of its own (whose id is its pid), takes standard input,
// output and error, closes every other descriptor, takes the run's user
// when asked, changes to the run's folder and calls execve, with every
// signal at its default and none blocked.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

struct SpawnPlan {
    const char *program = nullptr;  // an absolute path, run as it is
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int in = -1, out = -1, err = -1;  // become 0, 1 and 2
    const char *folder = nullptr;     // the child's working folder
    // When set, the files the child opens for output and error instead,
    // once it took the user and changed to its folder (created mode 0600
    // or appended to; no link followed).
    const char *out_path = nullptr;
    const char *err_path = nullptr;
    // As root: the user and groups the child takes before execve.
    bool change_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t *groups = nullptr;
    size_t group_count = 0;
};

// The child's exit status when it could not set itself up, and when
// execve failed.
constexpr int SPAWN_SETUP_FAILED = 126;
constexpr int SPAWN_EXEC_FAILED = 127;

// The child's pid, or -1 with the reason when no child was made. Any
// thread may spawn; everything the plan points to must stay until it
// returns.
pid_t spawnRun(const SpawnPlan &plan, std::string &why);
