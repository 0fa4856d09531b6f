// Placeholder until the top-dog bookkeeping and the cycle's resource
// initialisation are built.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

namespace {
void notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", what);
}
}  // namespace

void Hard::initializeResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void Hard::removeTopDogConsumer(TopDog *) {
    notBuilt(__PRETTY_FUNCTION__);
}
void Hard::initializePersistentTopDogs() {
    notBuilt(__PRETTY_FUNCTION__);
}
void Hard::setTopDogData(TopDog *) {
    notBuilt(__PRETTY_FUNCTION__);
}
void Hard::clearTopDogData(TopDog *) {
    notBuilt(__PRETTY_FUNCTION__);
}
void Hard::printTopDogData(TopDog *) {
    notBuilt(__PRETTY_FUNCTION__);
}
void Hard::formerTopDog(TopDog *) {
    notBuilt(__PRETTY_FUNCTION__);
}
