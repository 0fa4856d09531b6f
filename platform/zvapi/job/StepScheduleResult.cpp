#include "lib/job/StepScheduleResult.h"

namespace {

thread_local StepScheduleResult *current_result = nullptr;

}  // namespace

StepScheduleResult *StepScheduleResult::current() {
    return current_result;
}

void StepScheduleResult::setCurrent(StepScheduleResult *result) {
    current_result = result;
}

void StepScheduleResult::storeMachineResult(const char *machine_name, int code,
                                            const string &text) {
    if (current_result == nullptr || machine_name == nullptr) return;
    MachineResult &r = current_result->results[machine_name];
    r.code = code;
    r.text = text.c_str();
}

void StepScheduleResult::setupMachineScheduleResult(const char *machine_name) {
    if (current_result == nullptr || machine_name == nullptr) return;
    current_result->results[machine_name] = MachineResult();
    current_result->open_machine = machine_name;
}

void StepScheduleResult::storeMachineTasksMet(int tasks) {
    if (current_result == nullptr || current_result->open_machine.empty()) return;
    current_result->results[current_result->open_machine].tasks_met = tasks;
}

const StepScheduleResult::MachineResult *StepScheduleResult::machineResult(
    const char *machine_name) const {
    auto it = results.find(machine_name);
    return it != results.end() ? &it->second : nullptr;
}

void StepScheduleResult::storeGlobalScheduleResult(int code, const string &text) {
    if (current_result == nullptr) return;
    current_result->global = MachineResult{code, text.c_str()};
    current_result->has_global = true;
}
