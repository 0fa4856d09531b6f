// zvq: lists the job steps of the cluster.
#include <cstdio>

#include "commands/zvq/ZvqCommandLine.h"
#include "lib/fwork/Debug.h"

int main(int argc, char **argv) {
    ZvqPrinters printers;
    zvq_first_pass(argc, argv);
    zvq_query_object(printers);
    zvq_configuration(printers);
    zvq_options(argc, argv);
    dprintfx(DBG_ALWAYS | DBG_NOHEADER, "%s: the query passes are not built yet.\n", MyName);
    return 1;
}
