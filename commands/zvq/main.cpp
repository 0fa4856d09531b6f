// zvq: lists the job steps of the cluster.
#include "commands/zvq/ZvqCommandLine.h"
#include "commands/zvq/ZvqPasses.h"

int main(int argc, char **argv) {
    int rc = 0;
    {
        ZvqPrinters printers;
        zvq_first_pass(argc, argv);
        zvq_query_object(printers);
        zvq_configuration(printers);
        zvq_options(argc, argv);
        rc = RunQueryPasses(printers);
    }
    return rc;
}
