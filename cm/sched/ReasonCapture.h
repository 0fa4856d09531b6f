// The texts one thread adds to the scheduling reasons, seen as they are
// added (held before or not): the kept refusals record what a check said.
#pragma once

#include <vector>

#include "lib/util/String.h"

namespace reason_capture {

// Every text this thread adds from now on is also appended to into; null
// stops it. The caller owns into.
void into(std::vector<string> *texts);

}  // namespace reason_capture
