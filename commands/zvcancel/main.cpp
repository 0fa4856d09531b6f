#include "commands/zvcancel/ZvCancelTool.h"

int main(int argc, char **argv) {
    return zvcancel(argc, argv);
}
