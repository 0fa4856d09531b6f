/*
 * Parses a step's preference text at the first evaluate and tests the kept expression against each
 * machine asked about. Call evaluate only when given() is true, as it reads the text without a
 * null test.
 */
#include "cm/place/StepPreferences.h"

#include "cm/machine/cmMachine.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/util/Expression.h"

StepPreferences::StepPreferences(cmStep *step, Node *first) : _step(step) {
    // Points into the node's own text, so the node must outlive this object.
    if (first != nullptr && first->preferences().length() != 0) _text = &first->preferences();
}

StepPreferences::~StepPreferences() {
    free_expr(_expr);
}

int StepPreferences::evaluate(cmMachine *machine) {
    if (!_parsed) {
        // Set even if the parse fails, so later calls return 0 without parsing or logging again.
        _parsed = true;
        _expr = scan_statement("PREFERENCES", _text->c_str());
        if (_expr == nullptr)
            dprintfx(DBG_SCHEDULE, "Step %s has preferences which cannot yet be determined \n",
                     _step->id());
    }
    if (_expr == nullptr) return 0;
    int met = 1;
    if (evaluate_bool(_expr, machine, _step, _step->cm_job, met) < 0) {
        dprintfx(DBG_SCHEDULE, "Step %s has preferences which cannot yet be determined \n",
                 _step->id());
        return 0;
    }
    return met != 0 ? 1 : 0;
}
