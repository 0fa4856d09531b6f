/*
 * Collects, for each thread, why a step could or could not be placed: a code, a text and a task
 * count per machine, plus one global reason. A result is set up as the thread's current one, the
 * static store calls write into it, and the transfer hands it to its step. Machine tables are
 * shared between results and copied on the first write, so code that changes an entry goes through
 * ownMachines or entryFor. A table may sit on a base table, whose entries its own ones hide. The
 * result also reads and writes itself on a stream.
 */
#include "lib/job/StepScheduleResult.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/job/Step.h"

namespace {

// Not an owner: it points at the prepared result or at whatever setCurrent was given, which must
// outlive its use here. While it is null the store calls do nothing.
thread_local StepScheduleResult *current_result = nullptr;
// The result set up last on the thread, until it is handed to its step.
thread_local std::unique_ptr<StepScheduleResult> prepared_result;

}  // namespace

std::atomic<SchedulePhase> StepScheduleResult::_current_schedule_phase{STATIC_PHASE};

namespace {

using Machines = StepScheduleResult::Machines;
using Table = StepScheduleResult::Table;

// The base's entry of name in table; null for none.
const StepScheduleResult::MachineResult *inBase(const Table &table, std::string_view name) {
    if (table.base == nullptr) return nullptr;
    auto it = table.base->find(name);
    return it != table.base->end() ? &it->second : nullptr;
}

// The entry of name in table, its own before its base's; null for none.
const StepScheduleResult::MachineResult *lookUp(const Table &table, std::string_view name) {
    auto it = table.own.find(name);
    return it != table.own.end() ? &it->second : inBase(table, name);
}

// Each entry of table in name order, its own in place of its base's.
template <class Visit>
void forEach(const Table &table, Visit visit) {
    // A merge of two maps sorted by name, so each name is visited once. With own entries b and d
    // over a base of a, b and c, the visits are a (base), b (own), c (base), d (own).
    auto own = table.own.begin();
    if (table.base != nullptr)
        for (const auto &[name, r] : *table.base) {
            for (; own != table.own.end() && own->first < name; ++own)
                visit(own->first, own->second);
            if (own != table.own.end() && own->first == name) {
                visit(own->first, own->second);
                ++own;
            } else {
                visit(name, r);
            }
        }
    for (; own != table.own.end(); ++own) visit(own->first, own->second);
}

size_t sizeOf(const Table &table) {
    size_t n = table.base != nullptr ? table.base->size() : 0;
    // An own entry that hides a base entry is not counted twice: a base of 3 with 2 own entries,
    // one of them under a base name, gives 4.
    for (const auto &entry : table.own)
        if (inBase(table, entry.first) == nullptr) n++;
    return n;
}

// An entry is never taken out of a table: it is empty when both parts are.
bool emptyOf(const Table &table) {
    return table.own.empty() && (table.base == nullptr || table.base->empty());
}

// Whether the two tables hold the same entries.
bool sameEntries(const Table &a, const Table &b) {
    if (a.base == b.base) {
        // The shared base's entries stand in both but where either has its
        // own.
        for (const auto &[name, r] : a.own) {
            const StepScheduleResult::MachineResult *other = lookUp(b, name);
            if (other == nullptr || !(*other == r)) return false;
        }
        // The second direction is needed too: a name that only b has as its own is not met in the
        // walk over a's entries.
        for (const auto &[name, r] : b.own) {
            const StepScheduleResult::MachineResult *other = lookUp(a, name);
            if (other == nullptr || !(*other == r)) return false;
        }
        return true;
    }
    // Equal sizes also keep left[i] within range in the second walk, which visits as many entries
    // as the first.
    if (sizeOf(a) != sizeOf(b)) return false;
    std::vector<std::pair<const std::string *, const StepScheduleResult::MachineResult *>> left;
    forEach(a, [&](const std::string &name, const StepScheduleResult::MachineResult &r) {
        left.emplace_back(&name, &r);
    });
    size_t i = 0;
    bool same = true;
    forEach(b, [&](const std::string &name, const StepScheduleResult::MachineResult &r) {
        same = same && *left[i].first == name && *left[i].second == r;
        i++;
    });
    return same;
}

}  // namespace

// Makes the table safe to write: made if there is none, copied if anyone else holds it. The copy
// has new addresses, so open_entry is followed by name and set again; a pointer or reference to an
// entry taken before this call may belong to the old table.
StepScheduleResult::Table &StepScheduleResult::ownMachines() {
    if (results == nullptr) {
        results = std::make_shared<Table>();
    } else if (results.use_count() > 1) {
        const Table &shared = *results;
        auto copy = std::make_shared<Table>();
        std::string open_name;
        bool open = false;
        auto follow = [&](const std::string &name, const MachineResult &r) {
            if (&r == open_entry) {
                open_name = name;
                open = true;
            }
        };
        const size_t in_base = shared.base != nullptr ? shared.base->size() : 0;
        // Up to 16 own entries are copied one by one whatever the base's size. Beyond that the
        // square decides: over a base of 300, 17 own entries (289) are still copied singly, while
        // 18 (324) are merged into a new base and the copy starts with no own entries.
        if (shared.own.size() > 16 && shared.own.size() * shared.own.size() > in_base) {
            // Many own entries: a copy of each would cost more than one
            // whole table made the base for the next copies.
            auto whole = std::make_shared<Machines>();
            forEach(shared, [&](const std::string &name, const MachineResult &r) {
                whole->emplace_hint(whole->end(), name, r);
                follow(name, r);
            });
            copy->base = std::move(whole);
        } else {
            copy->base = shared.base;
            for (const auto &[name, r] : shared.own) {
                copy->own.emplace_hint(copy->own.end(), name, r);
                follow(name, r);
            }
        }
        // The new table must be in place before entryFor runs: that calls ownMachines again, which
        // now finds a single holder and does not copy a second time. If the open entry went into
        // the merged base, entryFor makes an own copy of it.
        results = std::move(copy);
        open_entry = nullptr;
        if (open) open_entry = &entryFor(open_name.c_str());
    }
    return *results;
}

StepScheduleResult::MachineResult &StepScheduleResult::entryFor(const char *machine_name) {
    Table &table = ownMachines();
    const std::string_view name(machine_name);
    auto it = table.own.find(name);
    if (it != table.own.end()) return it->second;
    // The own entry starts as a copy of the base's, so a caller that sets some of the parts keeps
    // the others, as storeMachineResult keeps tasks_met.
    const MachineResult *in_base = inBase(table, name);
    return table.own.emplace(std::string(name), in_base != nullptr ? *in_base : MachineResult())
        .first->second;
}

void StepScheduleResult::shareMachines() {
    if (results == nullptr) return;
    // The machines' table of the result handed on last on the thread, and
    // the last other table found equal to it. Held here, neither is written
    // again (a write copies a shared table's own entries first), so a result that took
    // that other table again, as a walk kept whole gives it, is equal
    // without a second comparison.
    thread_local std::shared_ptr<Table> handed, equal;
    if (handed != nullptr && handed != results &&
        (results == equal || sameEntries(*handed, *results))) {
        // The result's table is kept in equal before results is overwritten. The open entry
        // pointed into that table, so it is closed; task counts are then ignored until an entry is
        // opened again.
        equal = std::move(results);
        results = handed;
        open_entry = nullptr;
        return;
    }
    handed = results;
    // Equality was found against the previous handed table and says nothing about the new one.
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
    // Compared while prepared_result still owns the object, as get() is null after the move. A
    // different result given to setCurrent stays current.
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
    // This may copy the table and move open_entry, so the pointer is read again afterwards and not
    // kept from the check above.
    current_result->ownMachines();
    current_result->open_entry->tasks_met = tasks;
}

void StepScheduleResult::remakeMachineEntry(const char *machine_name, const MachineResult &entry) {
    if (current_result == nullptr || machine_name == nullptr) return;
    MachineResult &r = current_result->entryFor(machine_name);
    r.code = entry.code;
    r.text.assign(entry.text);
    r.tasks_met = entry.tasks_met;
    current_result->open_entry = &r;
}

bool StepScheduleResult::currentHasNoMachines(bool &has_current) {
    has_current = current_result != nullptr;
    return current_result == nullptr || current_result->results == nullptr ||
           emptyOf(*current_result->results);
}

// Holding the table raises its use count, so later writes go to a copy and takeMachines can bring
// back the state as it was. The open entry stays valid because its table is kept alive with it.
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

// The name must not be null here, unlike in the store calls. The entry may lie in the base and
// belongs to the table, so the pointer is not to be kept across changes to the result.
const StepScheduleResult::MachineResult *StepScheduleResult::machineResult(
    const char *machine_name) const {
    return results != nullptr ? lookUp(*results, std::string_view(machine_name)) : nullptr;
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
    // Written back on decoding only; when encoding, the caller's text is left alone.
    if (s.is_decode()) text.assign(t.c_str(), t.length());
    return 1;
}

// Both directions use this one order of code, task count and text, so they stay in step.
int route_entry(NetStream &s, StepScheduleResult::MachineResult &r) {
    return s.route(r.code) && s.route(r.tasks_met) && route_text(s, r.text);
}

}  // namespace

int StepScheduleResult::route(NetStream &s) {
    if (s.is_encode()) return encode(s);
    int count = 0;
    if (!s.route(count)) return 0;
    if (count < 0 || count > ZV_MAX_ROUTE_COUNT) {
        dprintfx(DBG_ALWAYS, "%s: Refusing a schedule result of %d machines (limit %d).\n",
                 dprintf_command(), count, ZV_MAX_ROUTE_COUNT);
        return 0;
    }
    // A new table, not the old one cleared, since other results may share that. If reading fails
    // later, the entries read so far remain in the result.
    results = std::make_shared<Table>();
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
        // A machine name sent twice keeps its last entry.
        results->own[machine] = std::move(r);
    }
    int global_held = 0;
    if (!s.route(global_held)) return 0;
    has_global = global_held != 0;
    if (!has_global) {
        global = MachineResult();
        return 1;
    }
    return route_entry(s, global);
}

// The encoder writes from copies: the result, and a table it shares, stay
// as they are for other readers.
int StepScheduleResult::encode(NetStream &s) const {
    // The count goes out before the entries, so sizeOf must agree exactly with the number of
    // visits forEach makes.
    int count = results != nullptr ? static_cast<int>(sizeOf(*results)) : 0;
    if (!s.route(count)) return 0;
    bool routed = true;
    if (results != nullptr)
        forEach(*results, [&](const std::string &name, const MachineResult &held) {
            std::string machine(name);
            MachineResult r = held;
            // The walk cannot be stopped early; once one entry fails, routed keeps the remaining
            // visits from writing anything.
            routed = routed && route_text(s, machine) && route_entry(s, r);
        });
    if (!routed) return 0;
    int global_held = has_global ? 1 : 0;
    if (!s.route(global_held)) return 0;
    if (!has_global) return 1;
    MachineResult g = global;
    return route_entry(s, g);
}
