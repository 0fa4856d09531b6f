#include "lib/job/StepScheduleResult.h"

#include <memory>

#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/job/Step.h"

namespace {

thread_local StepScheduleResult *current_result = nullptr;
// The result set up last on the thread, until it is handed to its step.
thread_local std::unique_ptr<StepScheduleResult> prepared_result;

}  // namespace

std::atomic<SchedulePhase> StepScheduleResult::_current_schedule_phase{STATIC_PHASE};

StepScheduleResult::Machines &StepScheduleResult::ownMachines() {
    if (results == nullptr) {
        results = std::make_shared<Machines>();
    } else if (results.use_count() > 1) {
        // Copied in order, each entry placed at the end, the entry set up
        // last followed on the way.
        auto copy = std::make_shared<Machines>();
        MachineResult *open = nullptr;
        for (const auto &[name, r] : *results) {
            auto it = copy->emplace_hint(copy->end(), name, r);
            if (&r == open_entry) open = &it->second;
        }
        open_entry = open;
        results = std::move(copy);
    }
    return *results;
}

StepScheduleResult::MachineResult &StepScheduleResult::entryFor(const char *machine_name) {
    Machines &machines = ownMachines();
    const std::string_view name(machine_name);
    auto it = machines.find(name);
    if (it == machines.end()) it = machines.emplace(std::string(name), MachineResult()).first;
    return it->second;
}

void StepScheduleResult::shareMachines() {
    if (results == nullptr) return;
    // The machines' table of the result handed on last on the thread, and
    // the last other table found equal to it. Held here, neither is written
    // again (a write copies a shared table first), so a result that took
    // that other table again, as a walk kept whole gives it, is equal
    // without a second comparison.
    thread_local std::shared_ptr<Machines> handed, equal;
    if (handed != nullptr && handed != results && (results == equal || *handed == *results)) {
        equal = std::move(results);
        results = handed;
        open_entry = nullptr;
        return;
    }
    handed = results;
    equal = nullptr;
}

StepScheduleResult *StepScheduleResult::current() {
    return current_result;
}

void StepScheduleResult::setCurrent(StepScheduleResult *result) {
    current_result = result;
}

void StepScheduleResult::setupScheduleResult(Step * /*step*/) {
    prepared_result = std::make_unique<StepScheduleResult>();
    current_result = prepared_result.get();
}

void StepScheduleResult::transferScheduleResult(Step *step) {
    if (prepared_result == nullptr) return;
    if (current_result == prepared_result.get()) current_result = nullptr;
    prepared_result->shareMachines();
    step->scheduleResult(std::move(prepared_result));
}

void StepScheduleResult::storeMachineResult(const char *machine_name, int code,
                                            const string &text) {
    if (current_result == nullptr || machine_name == nullptr) return;
    MachineResult &r = current_result->entryFor(machine_name);
    r.code = code;
    r.text.assign(text.c_str(), text.length());
}

void StepScheduleResult::setupMachineScheduleResult(const char *machine_name) {
    if (current_result == nullptr || machine_name == nullptr) return;
    MachineResult &r = current_result->entryFor(machine_name);
    r.code = 0;
    r.text.clear();  // keeps its capacity for the next reason
    r.tasks_met = 0;
    current_result->open_entry = &r;
}

void StepScheduleResult::storeMachineTasksMet(int tasks) {
    if (current_result == nullptr || current_result->open_entry == nullptr) return;
    current_result->ownMachines();
    current_result->open_entry->tasks_met = tasks;
}

bool StepScheduleResult::currentHasNoMachines(bool &has_current) {
    has_current = current_result != nullptr;
    return current_result == nullptr || current_result->results == nullptr ||
           current_result->results->empty();
}

StepScheduleResult::Held StepScheduleResult::holdMachines() {
    Held held;
    if (current_result == nullptr) return held;
    held.current = true;
    held.table = current_result->results;
    held.open = current_result->open_entry;
    return held;
}

void StepScheduleResult::takeMachines(const Held &held) {
    if (current_result == nullptr) return;
    current_result->results = held.table;
    current_result->open_entry = held.open;
}

const StepScheduleResult::MachineResult *StepScheduleResult::machineResult(
    const char *machine_name) const {
    if (results == nullptr) return nullptr;
    auto it = results->find(std::string_view(machine_name));
    return it != results->end() ? &it->second : nullptr;
}

void StepScheduleResult::storeGlobalScheduleResult(int code, const string &text) {
    if (current_result == nullptr) return;
    current_result->global = MachineResult{code, text.c_str()};
    current_result->has_global = true;
}

namespace {

int route_text(NetStream &s, std::string &text) {
    string t(text.c_str(), text.size());
    if (!s.route(t)) return 0;
    if (s.is_decode()) text.assign(t.c_str(), t.length());
    return 1;
}

int route_entry(NetStream &s, StepScheduleResult::MachineResult &r) {
    return s.route(r.code) && s.route(r.tasks_met) && route_text(s, r.text);
}

}  // namespace

int StepScheduleResult::route(NetStream &s) {
    int count = results != nullptr ? static_cast<int>(results->size()) : 0;
    if (!s.route(count)) return 0;
    if (s.is_encode()) {
        // The encoder writes from copies: a shared table stays as it is.
        if (results != nullptr)
            for (const auto &[name, held] : *results) {
                std::string machine(name);
                MachineResult r = held;
                if (!route_text(s, machine) || !route_entry(s, r)) return 0;
            }
    } else {
        if (count < 0 || count > ZV_MAX_ROUTE_COUNT) {
            dprintfx(DBG_ALWAYS, "%s: Refusing a schedule result of %d machines (limit %d).\n",
                     dprintf_command(), count, ZV_MAX_ROUTE_COUNT);
            return 0;
        }
        results = std::make_shared<Machines>();
        open_entry = nullptr;
        for (int i = 0; i < count; i++) {
            std::string machine;
            MachineResult r;
            if (!route_text(s, machine) || !route_entry(s, r)) return 0;
            if (machine.empty()) {
                dprintfx(DBG_ALWAYS, "%s: Refusing a schedule result without a machine name.\n",
                         dprintf_command());
                return 0;
            }
            (*results)[machine] = std::move(r);
        }
    }
    int global_held = has_global ? 1 : 0;
    if (!s.route(global_held)) return 0;
    has_global = global_held != 0;
    if (!has_global) {
        global = MachineResult();
        return 1;
    }
    return route_entry(s, global);
}
