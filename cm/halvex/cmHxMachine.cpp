#include "cm/halvex/cmHxMachine.h"

#include "cm/halvex/cmHxBlock.h"
#include "lib/fwork/Debug.h"

static int notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "HX: %s is not built yet\n", what);
    return HxManager::ZV_HX_ERROR;
}

cmHxMachine::cmHxMachine() : lock(1, 0, Semaphore::SEM_DEFAULT) {}

cmHxMachine::~cmHxMachine() {
    wipeResources();
}

int cmHxMachine::initResources(ZvHxvLibPlugin &, int, std::vector<std::string> &,
                               std::vector<std::string> &) {
    return notBuilt("building the Halvex machine model");
}

int cmHxMachine::updateResources(ZvHxvLibPlugin &, int, std::vector<std::string> &,
                                 std::vector<std::string> &) {
    return notBuilt("refreshing the Halvex machine model");
}

void cmHxMachine::wipeResources() {
    _initialized = false;
}

int cmHxMachine::loc_to_index(int, int, int, int) const {
    return notBuilt("the midplane grid");
}

void cmHxMachine::index_to_loc(int, int loc[4]) const {
    notBuilt("the midplane grid");
    for (int d = 0; d < 4; ++d) loc[d] = 0;
}

cmHxMP *cmHxMachine::MP(int, int, int, int) const {
    notBuilt("the midplane grid");
    return nullptr;
}

cmHxMP *cmHxMachine::findMP(const std::string &) const {
    return nullptr;
}

cmHxSwitch *cmHxMachine::findSwitch(const std::string &) const {
    return nullptr;
}

cmHxCable *cmHxMachine::findCable(const std::string &) const {
    return nullptr;
}

cmHxMP *cmHxMachine::getFirstMP(size_t &cursor) const {
    cursor = 0;
    return nullptr;
}

cmHxMP *cmHxMachine::getNextMP(size_t &) const {
    return nullptr;
}

const std::vector<cmHxCable *> &cmHxMachine::cableLine(HXVDimension, int, int, int) const {
    static const std::vector<cmHxCable *> none;
    notBuilt("the cable lines");
    return none;
}

void cmHxMachine::addValidRotationsOf(const Shape5D &, std::vector<Shape5D> &) const {
    notBuilt("the rotations of block shapes");
}

void cmHxMachine::sortShapesByRotationPreference(std::vector<Shape5D> &) const {
    notBuilt("the rotation preference");
}

int cmHxMachine::rotationScore(const Shape5D &) const {
    return notBuilt("the rotation preference");
}

int cmHxMachine::findWiring(HXVDimension, hxv_connectivity_t, const std::vector<bool> &,
                            std::vector<cmHxCable *> &, std::vector<cmHxMP *> &) const {
    notBuilt("the wiring search");
    return 1;
}

int cmHxMachine::check_solution(const cmHxWiring &, const cmHxWiring &, const cmHxWiring &,
                                const cmHxWiring &, cmStep *, int) {
    return notBuilt("the check of a new block's hardware");
}

int cmHxMachine::test_schedule_with_requirements(cmStep *, cmHxBlock *, bool, int, bool) {
    return notBuilt("the test of a block's hardware");
}

int cmHxMachine::initializeRequirementsOnResources(cmHxBlock *) {
    return notBuilt("the accounting of blocks on the Halvex hardware");
}

int cmHxMachine::increaseRequirementsOnResourcesBy(cmHxBlock *) {
    return notBuilt("the accounting of blocks on the Halvex hardware");
}

int cmHxMachine::decreaseRequirementsOnResourcesBy(cmHxBlock *) {
    return notBuilt("the accounting of blocks on the Halvex hardware");
}

int cmHxMachine::increaseVirtualResourcesByRequirements(cmHxBlock *) {
    return notBuilt("the accounting of blocks on the Halvex hardware");
}

int cmHxMachine::decreaseVirtualResourcesByRequirements(cmHxBlock *) {
    return notBuilt("the accounting of blocks on the Halvex hardware");
}

int cmHxMachine::increaseRealResourcesByRequirements(cmHxBlock *) {
    return notBuilt("the accounting of blocks on the Halvex hardware");
}

int cmHxMachine::decreaseRealResourcesByRequirements(cmStep *, cmHxBlock *) {
    return notBuilt("the accounting of blocks on the Halvex hardware");
}

int cmHxMachine::addReservationToExcludeResources(const Reservation *) {
    return notBuilt("the reservation marks on the Halvex hardware");
}

int cmHxMachine::initializeReservationExcludeResources() {
    return notBuilt("the reservation marks on the Halvex hardware");
}

int cmHxMachine::cleanBlockData() {
    return notBuilt("clearing the block data of the Halvex hardware");
}

cmHxNodeBoard *cmHxMachine::findNodeBoard(const std::string &) const {
    return nullptr;
}
