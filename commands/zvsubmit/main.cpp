#include "commands/zvsubmit/ZvSubmitTool.h"

int main(int argc, char **argv) {
    return zvsubmit(argc, argv);
}
