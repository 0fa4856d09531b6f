#include "commands/zvq/ZvqRecords.h"

#include "lib/fwork/Debug.h"

namespace {
template <class T>
T *notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "%s: the job queue records are not built yet.\n", what);
    return nullptr;
}
}  // namespace

ZVQ_JOB *Create_ZVQ_JOB(Job *, int) {
    return notBuilt<ZVQ_JOB>(__PRETTY_FUNCTION__);
}
ZVQ_STEP *Create_ZVQ_STEP(Step *, ZVQ_JOB *, int) {
    return notBuilt<ZVQ_STEP>(__PRETTY_FUNCTION__);
}
void Update_ZVQ_STEP(ZVQ_STEP *) {}
ZVQ_SWITCH *Create_ZVQ_SWITCH(Step *) {
    return nullptr;
}
void Free_ZVQ_SWITCH(ZVQ_SWITCH *) {}
void Free_ZVQ_JOB(ZVQ_JOB *) {}
void Free_ZVQ_STEP(ZVQ_STEP *) {}

ZVQ_NODE *Create_ZVQ_NODE(Node *, _zvq_step *, Step *) {
    return notBuilt<ZVQ_NODE>(__PRETTY_FUNCTION__);
}
ZVQ_TASK *Create_ZVQ_TASK(Task *, ZVQ_NODE *) {
    return notBuilt<ZVQ_TASK>(__PRETTY_FUNCTION__);
}
ZVQ_TASK_INST *Create_ZVQ_TASK_INST(TaskInstance *, ZVQ_TASK *) {
    return notBuilt<ZVQ_TASK_INST>(__PRETTY_FUNCTION__);
}
ZVQ_MACH *Create_ZVQ_MACH(Machine *, Step *, Node *) {
    return notBuilt<ZVQ_MACH>(__PRETTY_FUNCTION__);
}
ZVQ_TASK_CPU *Create_ZVQ_TASK_CPU(CpuUsage *) {
    return notBuilt<ZVQ_TASK_CPU>(__PRETTY_FUNCTION__);
}
ZVQ_USAGE *Create_ZVQ_USAGE(Step *) {
    return notBuilt<ZVQ_USAGE>(__PRETTY_FUNCTION__);
}
ZVQ_LIMITS *Create_ZVQ_LIMITS(StepVars *) {
    return notBuilt<ZVQ_LIMITS>(__PRETTY_FUNCTION__);
}
ZVQ_ADAPTER_REQ *Create_ZVQ_ADAPTER_REQ(AdapterReq *) {
    return notBuilt<ZVQ_ADAPTER_REQ>(__PRETTY_FUNCTION__);
}
void Free_ZVQ_NODE(ZVQ_NODE *) {}
void Free_ZVQ_TASK(ZVQ_TASK *) {}
void Free_ZVQ_TASK_INST(ZVQ_TASK_INST *) {}
void Free_ZVQ_MACH(ZVQ_MACH *) {}
void Free_ZVQ_TASK_CPU(ZVQ_TASK_CPU *) {}
void Free_ZVQ_USAGE(ZVQ_USAGE *) {}
void Free_ZVQ_ADAPTER_REQ(ZVQ_ADAPTER_REQ *) {}
