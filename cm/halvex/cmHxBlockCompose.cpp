// Binding a block's hardware to the machine model: from a record of the
// control system, or from the four wirings placement chose.
#include "cm/halvex/cmHxBlock.h"
#include "lib/fwork/Debug.h"

int cmHxBlock::wipeResources() {
    dprintfx(DBG_DETAIL, "ZV: HX: Block: wipeResources() for block=%s\n", name().c_str());
    for (auto *list :
         {&cableList, &midplaneList, &passthruList, &nodeBoardList, &iolinkList, &userList})
        list->clear();
    _MPs.clear();
    _passthrus.clear();
    _cables.clear();
    _nodeboards.clear();
    _iolinks.clear();
    _switches.clear();
    _initialized = false;
    return 0;
}

int cmHxBlock::initResources(const HXVBlockData &record) {
    dprintfx(DBG_ALWAYS, "%s: binding block %s to the machine model is not built yet.\n",
             __PRETTY_FUNCTION__, record.name.c_str());
    return -1;
}

void cmHxBlock::setWiring(const cmHxWiring &, const cmHxWiring &, const cmHxWiring &,
                          const cmHxWiring &) {
    dprintfx(DBG_ALWAYS, "%s: binding block %s from wirings is not built yet.\n",
             __PRETTY_FUNCTION__, name().c_str());
}

void cmHxBlock::updateSwitches(cmHxCable *) {
    dprintfx(DBG_ALWAYS, "%s: the pass-through switches of block %s are not built yet.\n",
             __PRETTY_FUNCTION__, name().c_str());
}

bool cmHxBlock::isOnDrain(cmStep *) {
    dprintfx(DBG_ALWAYS, "%s: the drain test of block %s is not built yet; it counts as drained.\n",
             __PRETTY_FUNCTION__, name().c_str());
    return true;
}
