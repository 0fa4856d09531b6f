// One task instance whose processor binding a machine can meet: the CPUs it
// is bound to. It owns its CPU usage.
#pragma once

#include "lib/config/CpuUsage.h"

class RSetUsage {
public:
    RSetUsage() {}
    explicit RSetUsage(CpuUsage *cu) : _cu(cu) {}
    ~RSetUsage() { delete _cu; }
    RSetUsage(const RSetUsage &) = delete;
    RSetUsage &operator=(const RSetUsage &) = delete;

    // Takes cu over and frees the usage held before.
    void setCpuUsage(CpuUsage *cu) {
        if (cu == _cu) return;
        delete _cu;
        _cu = cu;
    }
    CpuUsage *getCpuUsage() const { return _cu; }

private:
    CpuUsage *_cu = nullptr;
};
