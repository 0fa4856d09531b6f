#include "commands/zvhold/ZvHoldTool.h"

int main(int argc, char **argv) {
    return zvhold(argc, argv);
}
