// The machine's working load average against the startd's, its machine
// priority after a load adjustment, and the tests that decide whether it
// can serve steps: START, the startd's state and a step's requirements.
#include <cstdlib>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"
#include "lib/util/CString.h"
#include "lib/util/Expression.h"

namespace {

// Growth of swap or disk that makes the machine changed.
constexpr int64_t SPACE_GROWTH_THRESHOLD = 5121;

// Whether a reported space exceeds the stored one by the threshold or
// more. The startd reports any value, so the difference is taken without
// overflow.
bool grewBy(int64_t now, int64_t before, int64_t threshold) {
    return now > before && static_cast<uint64_t>(now) - static_cast<uint64_t>(before) >=
                               static_cast<uint64_t>(threshold);
}

// Sorts a machine whose MACHPRIO fails after every machine whose succeeds.
constexpr float MACHPRIO_FAILED = -1000000000.0f;

}  // namespace

int cmMachine::update_from_context(int changed) {
    dprintfx(DBG_MACHINE, "Updating from context for %s\n", name());
    int64_t swap = get_swap_space();
    int64_t dsk = get_disk();
    int result = changed;
    if (grewBy(swap, virtual_memory, SPACE_GROWTH_THRESHOLD) ||
        grewBy(dsk, disk, SPACE_GROWTH_THRESHOLD))
        result = 1;

    float reported = static_cast<float>(get_load_average());
    float old = loadavg;
    double inc = cm::thecm->CMLoadAvgIncrement;
    // A drop is taken only once the adjustments made since have been
    // absorbed; a rise beyond one increment is always taken.
    if (static_cast<double>(reported - old) > inc ||
        (static_cast<double>(old - reported) > inc && adjusted_loadavg_count == 0)) {
        dprintfx(DBG_MACHINE,
                 "Machine %s  loadavg = %5.2f, old loadavg = %5.2f, LoadAvgIncrement = %5.2f\n",
                 name(), static_cast<double>(reported), static_cast<double>(old), inc);
        loadavg = reported;
        result = 1;
    } else {
        dprintfx(DBG_MACHINE,
                 "Machine %s  loadavg = %5.2f, old loadavg = %5.2f, LoadAvgIncrement = %5.2f, "
                 "NOT CHANGED\n",
                 name(), static_cast<double>(reported), static_cast<double>(old), inc);
        if (result == 0) {
            if (adjusted_loadavg_count > 0) adjusted_loadavg_count--;
            return 0;
        }
    }

    virtual_memory = swap;
    disk = dsk;
    if (adjusted_loadavg_count == 0)
        loadavg = reported;
    else
        adjusted_loadavg_count--;
    return result;
}

void cmMachine::adjust_loadavg(int n) {
    double reported = get_load_average();
    bool reported_changed = changeBits().isChanged(ZV_VarLoadAverage);
    double inc = cm::thecm->CMLoadAvgIncrement;
    double base = adjusted_loadavg_count < 1 ? static_cast<double>(static_cast<float>(reported))
                                             : static_cast<double>(loadavg);
    loadavg = static_cast<float>(base + n * inc);
    adjusted_loadavg_count++;

    // MACHPRIO reads the machine's load average: it sees the working value
    // for this one evaluation only.
    set_load_average(loadavg);
    ZvCluster *cluster = ZvConfig::this_cluster;
    float prio = 0.0f;
    EXPR *expr = cluster != nullptr ? cluster->machprio_expr() : nullptr;
    if (evaluate_float(expr, this, prio) < 0) {
        dprintfx(DBG_ALWAYS, "Cannot evaluate \"MACHPRIO\" for machine %s\n", name());
        machprio = MACHPRIO_FAILED;
    } else {
        machprio = prio;
        dprintfx(DBG_MACHINE, "MACHPRIO for machine %s is %f\n", name(),
                 static_cast<double>(machprio));
    }
    new_machprio = machprio;
    // The reported value exactly as it was, and its change mark with it.
    set_load_average(reported);
    if (!reported_changed) changeBits().resetChangeBit(ZV_VarLoadAverage);
}

string &cmMachine::getSTARTExpr() {
    ZvRunpolicy *runpolicy = getCurrentRunpolicy();
    EXPR *start = runpolicy != nullptr ? runpolicy->get_start_expression() : nullptr;
    if (start == nullptr) {
        strStartExpr = "";
        strStartExprSource = "";
        return strStartExpr;
    }
    // A re-read may have given the machine another START.
    if (strStartExpr.length() > 0 && strStartExprSource == runpolicy->get_start_text())
        return strStartExpr;
    char *text = FormatExpression2(start);
    strStartExpr = text != nullptr ? text : "";
    free(text);
    strStartExprSource = runpolicy->get_start_text();
    return strStartExpr;
}

bool cmMachine::check_server_avail() {
    if (max_starters < 1 || (machine_flags & INITIATORS_UNVERIFIED) != 0) return false;
    ZvRunpolicy *runpolicy = getCurrentRunpolicy();
    EXPR *start = runpolicy != nullptr ? runpolicy->get_start_expression() : nullptr;
    int value = 1;
    if (evaluate_bool(start, this, nullptr, value) < 0) {
        dprintfx(DBG_ALWAYS, "Machine %s - start expression cannot be evaluated\n", name());
        return false;
    }
    dprintfx(DBG_MACHINE, "%s: %s START expression evaluates to %s\n", __PRETTY_FUNCTION__, name(),
             value ? "TRUE" : "FALSE");
    return value != 0;
}

int cmMachine::check_state_avail() {
    const char *state = get_startd_state().c_str();
    dprintfx(DBG_MACHINE, "Machine %s with state %s in check_state_avail\n", name(), state);
    return strcmpx(state, "Idle") == 0 || strcmpx(state, "Running") == 0 ||
           strcmpx(state, "Busy") == 0;
}

int cmMachine::checkStepRequirements(cmStep *step) {
    UiList<Node>::cursor_t cursor;
    Node *node = step->getFirstNode(cursor);
    if (node == nullptr || node->requirements().length() == 0) return 0;
    const char *text = node->requirements().c_str();
    string shown;
    dprintfx(DBG_SCHEDULE, "requirement str %s \n",
             dprintfToBuf(shown, "REQUIREMENTS = (%s)", text).c_str());
    // The user's text is parsed alone, so nothing in it can close the
    // parenthesis early or add to the statement.
    EXPR *expr = scan_statement("REQUIREMENTS", text);
    if (expr == nullptr) {
        dprintfx(DBG_SCHEDULE, "Step %s: the requirements %s are not one expression; refused.\n",
                 step->id(), text);
        return -8;
    }
    int value = 1;
    int rc = evaluate_bool(expr, this, step, step->job(), value);
    free_expr(expr);
    if (rc < 0) return -8;
    return value ? 0 : -9;
}
