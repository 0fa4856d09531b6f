#include "master/MasterMain.h"

int main(int argc, char **argv) {
    return masterMain(argc, argv);
}
