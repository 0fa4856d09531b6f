// The Halvex relations of a step: the block it holds, its requirements on
// a midplane, and the state of the blocks it starts in or waits on.
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMP.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvClass.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/util/Expression.h"

// Keeps a counted reference to the step's block and answers whether a midplane, a class and the
// blocks involved let the step go on. hxBlock swaps the reference, and passing null lets the block
// go. The other methods change nothing in the step: they evaluate its requirement text, ask its
// class stanza, or look blocks up by name in the manager of cm::thecm. What absent data means
// differs from method to method.
void cmStep::hxBlock(cmHxBlock *block) {
    // The new reference comes first: re-setting the block this step alone
    // holds must not free it.
    if (block != nullptr) block->get_ref(__PRETTY_FUNCTION__);
    cmHxBlock *old = _hx_block;
    _hx_block = block;
    if (old != nullptr) old->rel_ref(__PRETTY_FUNCTION__);
}

bool cmStep::hxRequirementsSatisfied(cmHxMP *mp) {
    const string &text = stepVars().hxRequirements();
    if (text.length() == 0) return true;

    // The user's text is parsed as one expression and wrapped as a tree, so
    // nothing in it can change the statement around it.
    EXPR *expr = scan_statement("hx_requirements", text.c_str());
    string statement("hx_requirements = ");
    statement += text;
    dprintfx(DBG_SCHEDULE, "%s \n", statement.c_str());
    dprintfx(DBG_SCHEDULE, "%s compute node memory = %lld mb\n", mp->location().c_str(),
             static_cast<long long>(mp->computeNodeMemory()));
    int answer = 1;
    // An expression that does not parse, or cannot be evaluated for this midplane, counts as not
    // satisfied; only an answer of exactly 1 passes.
    if (expr == nullptr || evaluate_bool(expr, mp, nullptr, answer) < 0) {
        dprintfx(DBG_SCHEDULE, "\thx_requirements cannot yet be determined for step %s\n", id());
        answer = 0;
    }
    if (expr != nullptr) free_expr(expr);
    return answer == 1;
}

// Returns 0 when nothing stands in the way: the block is initialized, or the step is not a HALVEX
// one. 1 means the block is free and has to be booted, 2 that it is in some other state and the
// job cannot start yet, 3 that its initialization failed, and -1 that no target is set or the
// block is unknown.
int cmStep::targetBlockInitialized() {
    if (mode() != HALVEX) return 0;
    const string &target = targetBlock();
    if (target.length() == 0) {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR - Job type is Halvex, but no block is set for this set to use!\n");
        return -1;
    }
    cmHxBlockManager *manager = cm::thecm != nullptr ? cm::thecm->hx_block_manager : nullptr;
    cmHxBlock *block = manager != nullptr ? manager->findBlock(target.c_str()) : nullptr;
    if (block == nullptr) {
        dprintfx(DBG_ALWAYS, "ZV: HX: Block %s not found in the Halvex Block Manager!\n",
                 target.c_str());
        return -1;
    }
    int rc;
    hxv_block_status state = block->state();
    switch (state) {
        case HXV_BLOCK_INITIALIZED:
            rc = 0;
            break;
        case HXV_BLOCK_FREE:
            dprintfx(DBG_SCHEDULE, "HX: targetBlock %s is FREE, boot the block\n", target.c_str());
            rc = 1;
            break;
        case HXV_BLOCK_INITIALIZE_FAILED:
            dprintfx(DBG_ALWAYS, "HX: ERROR - targetBlock %s FAILED to INITIALIZE\n",
                     target.c_str());
            rc = 3;
            break;
        default:
            dprintfx(DBG_SCHEDULE,
                     "HX: targetBlock %s is not INITIALIZED (state=%s), cannot start job yet\n",
                     target.c_str(), enum_to_string(state));
            rc = 2;
            break;
    }
    dprintfx(DBG_DETAIL, "ZV: HX: targetBlockInitialized() return value: %d\n", rc);
    return rc;
}

bool cmStep::interferingBlocksAreFree() {
    cmHxBlockManager *manager = cm::thecm != nullptr ? cm::thecm->hx_block_manager : nullptr;
    // A missing manager or an unknown block name does not hold the step back; only a block that is
    // found in a state other than free does.
    if (manager == nullptr) return true;
    const Vector<string> &blocks = seldomOrNone()._waiting_on_blocks;
    for (int i = 0; i < blocks.size(); i++) {
        cmHxBlock *block = manager->findBlock(blocks[i].c_str());
        if (block != nullptr && block->state() != HXV_BLOCK_FREE) return false;
    }
    return true;
}

// A step without a class, or whose class has no stanza, may use no midplane.
bool cmStep::canUseMP(const string &mp_class) {
    const string &class_name = stepVars().jobClass();
    if (class_name.length() == 0) return false;
    ZvConfig *found = ZvConfig::get_stanza(class_name.c_str(), ZV_ClassType);
    ZvClass *cls = dynamic_cast<ZvClass *>(found);
    bool allowed = cls != nullptr && cls->canUseHxClass(mp_class);
    // cls points to the same object as found, so the reference is given back only after the class
    // has been asked, and also when the cast failed.
    if (found != nullptr) found->rel_ref(__PRETTY_FUNCTION__);
    return allowed;
}
