/*
 * Logs the step's id and changes neither the step nor any queue.
 */
#include "cm/cm.h"
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

void cm::add_to_user(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "cm::add_to_user is not built yet; step %s is not admitted to its user, group and "
             "class queues.\n",
             step->id());
}
