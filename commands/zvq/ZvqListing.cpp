#include "commands/zvq/ZvqListing.h"

#include <cstdlib>

#include "commands/cmdutil/ToolFrame.h"
#include "lib/fwork/Debug.h"

void DisplayJobInfo(ZvQuery *, QueryObject *, int, const int *, int, int, int, int) {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER, "%s: the job listing is not built yet.\n", MyName);
    std::exit(1);
}
