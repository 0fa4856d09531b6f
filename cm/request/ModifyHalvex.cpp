// The Halvex keywords of a modification request: the size, shape,
// connectivity, requested block, rotate flag, requirements and node
// configuration a Halvex step asks of its block. The frame has already
// refused a step that is not an idle Halvex step, and a connectivity,
// rotate, requirements or node configuration change while a block is
// named. Each runs under the queues lock and the step's lock (write).
#include <vector>

#include "cm/halvex/HxNames.h"
#include "cm/request/ModifyJobCommand.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"
#include "lib/util/Operands.h"

namespace {

// Log lines from these helpers carry the name of the request handler, the same text the main
// handler uses.
const char *const FUNCTION = "ModifyJobInboundTransaction::do_command";

// The shape a size or a block replaces: no dimensions, one connectivity
// for all.
Shape5D noShape(hxv_connectivity_t conn) {
    // Mode 0 goes with one connectivity for all dimensions and mode 1 with one per dimension, as
    // modifyConnectivity sets them.
    Shape5D shape(0, 0, 0, 0);
    shape.setConn(conn);
    shape.connectivityMode(0);
    return shape;
}

// A block asked for by name is dropped with its requirements; the step may
// then take any rotation of its new shape.
void dropBlock(cmStep *step) {
    // The test must come before noHxBlock clears the name. A step that named no block keeps its
    // rotate flag and requirements: a new size alone does not erase them.
    if (!step->stepVars().hxBlock().empty()) {
        step->stepVars().hxRotate(1);
        step->noHxRequirements();
    }
    step->noHxBlock();
}

// Sets conn and returns true on a match; otherwise conn keeps its value. The word "either" is
// accepted just when the caller allows it, which is for a single value covering all dimensions.
bool connectivityWord(const string &word, bool either, hxv_connectivity_t &conn) {
    if (strcasecmpx(word.c_str(), "torus") == 0)
        conn = HXV_TORUS;
    else if (strcasecmpx(word.c_str(), "mesh") == 0)
        conn = HXV_MESH;
    else if (either && strcasecmpx(word.c_str(), "either") == 0)
        conn = HXV_EITHER;
    else
        return false;
    return true;
}

}  // namespace

// Each refusal returns before the first store of its case, so a refused step keeps all its Halvex
// settings. Success is the default Outcome.
ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyHalvex(cmStep *step) {
    StepVars &vars = step->stepVars();
    switch (CmdT) {
        case HX_SIZE: {
            // A missing value reads as 0 and is therefore refused by the same test as a size that
            // is too small.
            const int size = intValue(0);
            if (size < 1) {
                dprintfx(DBG_ALWAYS,
                         "%s: %d is not a valid value for HX_SIZE.  HX_SIZE value must be be "
                         "greater than zero.  Step %s HX_SIZE will not be changed. \n",
                         FUNCTION, size, step->id());
                return refusal(-24);
            }
            dprintfx(DBG_SCHEDULE, "Modify HX_SIZE to be %d\n", size);
            vars.hxSize(size);
            // Size and shape exclude each other: a new size empties the shape here, and a new
            // shape clears the size in the next case.
            vars.hxShape(noShape(HXV_MESH));
            dropBlock(step);
            break;
        }
        case HX_SHAPE: {
            const string text = textValue(0);
            dprintfx(DBG_SCHEDULE, "Modify HX_SHAPE to be %s\n", text.c_str());
            std::vector<int> sides;
            // Both tests must pass before sides[0] to sides[3] are used. "2x2x4x1" is accepted;
            // "2x2x4" has too few sides and "2x0x4x1" has a zero, so both get -22.
            bool valid = parseDimension(text.c_str(), sides) == 4;
            for (int side : sides) valid = valid && side > 0;
            if (!valid) {
                dprintfx(DBG_ALWAYS,
                         "%s: %s is not valid for HX_SHAPE.  SHAPE must be specified as AxBxCxD "
                         "where A, B, C and D are integers greater than zero.  Step will not be "
                         "changed. \n",
                         FUNCTION, text.c_str());
                return refusal(-22);
            }
            // Starts from a copy of the present shape so that a connectivity set earlier outlives
            // the change of sides.
            Shape5D shape = vars.hxShape();
            shape.setABCD(sides[0], sides[1], sides[2], sides[3]);
            step->noHxSize();
            // Naming a block left the connectivity at HXV_NAV, which means nothing for a shape of
            // its own, so mesh is put in its place. This must precede dropBlock, which empties the
            // name tested here.
            if (!vars.hxBlock().empty()) {
                shape.setConn(HXV_MESH);
                shape.connectivityMode(1);
            }
            vars.hxShape(shape);
            dropBlock(step);
            break;
        }
        case HX_CONNECTIVITY:
            return modifyConnectivity(step);
        case HX_BLOCK: {
            const string name = textValue(0);
            if (name.empty()) {
                dprintfx(DBG_ALWAYS,
                         "%s: Requested Halvex block name cannot be set to an empty string.  Step "
                         "%s HX_BLOCK will not be changed. \n",
                         FUNCTION, step->id());
                return refusal(-26);
            }
            dprintfx(DBG_DETAIL, "Modify HX_BLOCK to be %s\n", name.c_str());
            // A named block supersedes the other wishes: size, shape, node configuration and
            // requirements are cleared and rotate goes back to 1. The step stays in that condition
            // until a new size or shape drops the block.
            vars.hxBlock(name.c_str());
            step->noHxSize();
            vars.hxShape(noShape(HXV_NAV));
            vars.hxRotate(1);
            step->noHxNodeConfiguration();
            step->noHxRequirements();
            break;
        }
        case HX_ROTATE: {
            const int rotate = intValue(0);
            dprintfx(DBG_DETAIL, "Modify HX_ROTATE to be %s\n", rotate != 0 ? "True" : "False");
            // A request without a value reads as 0 and so turns rotation off.
            vars.hxRotate(rotate);
            break;
        }
        case HX_REQUIREMENTS: {
            const string text = textValue(0);
            if (text.empty()) {
                // Nothing to store: refused with a code of its own so that
                // the tool does not read the change as made.
                dprintfx(DBG_ALWAYS, "%s: HX_REQUIREMENTS of step %s cannot be empty.\n", FUNCTION,
                         step->id());
                return refusal(MODIFY_EMPTY_VALUE);
            }
            dprintfx(DBG_DETAIL, "Modify HX_REQUIREMENTS to be %s\n", text.c_str());
            vars.hxRequirements(text.c_str());
            break;
        }
        case HX_NODE_CONFIGURATION: {
            string text = textValue(0);
            if (text.empty()) {
                dprintfx(DBG_DETAIL, "Empty HX_NODE_CONFIGURATION means default one: %s\n",
                         HXV_NODE_CONFIGURATION_DEFAULT);
                // Unlike empty requirements, an empty node configuration is a valid request and
                // selects the default.
                text = HXV_NODE_CONFIGURATION_DEFAULT;
            }
            dprintfx(DBG_DETAIL, "Modify HX_NODE_CONFIGURATION to be %s\n", text.c_str());
            vars.hxNodeConfiguration(text.c_str());
            break;
        }
        default:
            break;
    }
    return Outcome();
}

// Accepts four words, one per dimension, or one word for all. "torus mesh torus mesh" becomes
// "torus:mesh:torus:mesh" and gives mode 1; "either" fills all four entries and gives mode 0.
// "torus mesh" fits neither form, since it has a colon but not four operands, and gets -25.
ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyConnectivity(cmStep *step) {
    const string text = textValue(0);
    string words = text;
    space_to_colon(words);
    std::vector<string> operands;
    hxv_connectivity_t conn[4] = {HXV_TORUS, HXV_TORUS, HXV_TORUS, HXV_TORUS};
    int mode = 0;
    int code = 0;
    if (get_operands(words, 4, ':', operands) == 4) {
        for (int d = 0; d < 4; d++) {
            // The loop goes on after a bad word so that each bad one is logged.
            if (connectivityWord(operands[d], false, conn[d])) continue;
            dprintfx(DBG_ALWAYS, "%s: invalid value %s for HX_CONNECTIVITY.\n", FUNCTION,
                     operands[d].c_str());
            code = -25;
        }
        // Checked only when all four words are valid, so -25 takes precedence over -36. A step
        // with size 512 may still be given the single word "mesh".
        if (code == 0 && step->stepVars().hxSize() > 0) {
            dprintfx(DBG_ALWAYS,
                     "%s: When HX_SIZE is used, HX_CONNECTIVITY can only be specified as a "
                     "single value for all dimensions.\n",
                     FUNCTION);
            code = -36;
        }
        mode = 1;
    } else if (strchrx(words.c_str(), ':') == nullptr && connectivityWord(words, true, conn[0])) {
        conn[1] = conn[2] = conn[3] = conn[0];
    } else {
        // Turns the colons back into spaces for the log line.
        colon_to_space(words);
        dprintfx(DBG_ALWAYS, "%s: invalid value %s for HX_CONNECTIVITY.\n", FUNCTION,
                 words.c_str());
        code = -25;
    }
    if (code != 0) {
        dprintfx(DBG_ALWAYS,
                 "%s: %s is not a valid value for HX_CONNECTIVITY. Step %s HX_CONNECTIVITY will "
                 "not be changed.\n",
                 FUNCTION, text.c_str(), step->id());
        return refusal(code);
    }
    dprintfx(DBG_DETAIL, "Modify HX_CONNECTIVITY to be %s\n", text.c_str());
    // Works on a copy and replaces connectivity and mode alone; the sides of the shape stay as
    // they are.
    Shape5D shape = step->stepVars().hxShape();
    shape.setConnABCD(conn[0], conn[1], conn[2], conn[3]);
    shape.connectivityMode(mode);
    step->stepVars().hxShape(shape);
    return Outcome();
}
