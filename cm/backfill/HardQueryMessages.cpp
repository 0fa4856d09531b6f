// What job queries show of a step the backfill cycle did not start.
#include "cm/backfill/Hard.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

void Hard::clearQueryData(cmStep *step) {
    dprintfx(DBG_ALWAYS, "Hard::clearQueryData is not built yet; step %s keeps its flags.\n",
             step->id());
}

void Hard::addStaticReasons(cmStep *step) {
    dprintfx(DBG_ALWAYS, "Hard::addStaticReasons is not built yet; step %s keeps its message.\n",
             step->id());
}

void Hard::setQueryMessage(cmStep *step, const string & /*text*/, bool /*replace*/) {
    dprintfx(DBG_ALWAYS, "Hard::setQueryMessage is not built yet; step %s keeps its message.\n",
             step->id());
}
