// Binding a block's hardware to the machine model: from a record of the
// control system, or from the four wirings placement chose.
#include <algorithm>
#include <cstring>

#include "cm/halvex/HxNames.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

namespace {

const char *const INIT_RESOURCES = "int cmHxBlock::initResources(HXVBlockData*)";

// The compute-node sides A to E of the small block sizes.
bool small_shape(uint32_t nodes, Shape5D &shape) {
    static const struct {
        uint32_t nodes;
        int a, b, c, d, e;
    } sizes[] = {{32, 2, 2, 2, 2, 2},
                 {64, 2, 2, 4, 2, 2},
                 {128, 2, 4, 4, 2, 2},
                 {256, 4, 4, 4, 2, 2},
                 {512, 4, 4, 4, 4, 2}};
    for (const auto &s : sizes)
        if (s.nodes == nodes) {
            shape.setABCDE(s.a, s.b, s.c, s.d, s.e);
            return true;
        }
    return false;
}

}  // namespace

bool nbsort_fcn(const cmHxNodeBoard *a, const cmHxNodeBoard *b) {
    return strcmp(a->location().c_str(), b->location().c_str()) < 0;
}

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
    clearParts();
    _initialized = false;
    return 0;
}

void cmHxBlock::addSwitchAndCables(cmHxSwitch *sw, std::string &use) {
    _switches.push_back(sw);
    for (const auto *cables : {&sw->getDestinationCables(), &sw->getSourceCables()}) {
        const char *end = cables == &sw->getDestinationCables() ? "Destination" : "Source";
        for (cmHxCable *cable : *cables) {
            if (std::find(_cables.begin(), _cables.end(), cable) != _cables.end()) continue;
            _cables.push_back(cable);
            cableList.push_back(cable->name());
            use += std::string(cable->name()) + " ";
            dprintfx(DBG_HALVEX,
                     "HX: Block: %s Cable=%s used by block %s and cannot be used for "
                     "passthrough\n",
                     end, cable->name(), name().c_str());
        }
    }
}

int cmHxBlock::initResources(const HXVBlockData &r) {
    std::string use;
    cmHxMP *m = nullptr;
    name(r.name.c_str());
    state(static_cast<hxv_block_status>(r.status));
    _owner = r.owner;
    _booter = r.booter;
    _connectivity = r.isTorus;
    _micro_loader_image = r.microLoaderImage;
    _options = r.options;
    _node_configuration = r.nodeConfiguration;
    _description = r.description;

    Shape5D s;
    if (r.isSmall == 0) {
        s.setABCD(r.dimensionSize[0], r.dimensionSize[1], r.dimensionSize[2], r.dimensionSize[3]);
        auto conn = [&](int d) { return (r.isTorus >> d) & 1 ? HXV_TORUS : HXV_MESH; };
        s.setConnABCD(conn(0), conn(1), conn(2), conn(3));
        if (_hx_mach != nullptr) s.setMidplaneNodes(_hx_mach->midplaneShape());
    } else if (!small_shape(r.computeNodeCount, s)) {
        dprintfx(DBG_ALWAYS,
                 "ERROR - Invalid Compute Node Count (%d) received from HX Scheduler API\n",
                 r.computeNodeCount);
        return -1;
    }
    shape(s);
    _belongs_to_ZV = r.description == zv_hx_block;

    if (!r.midplanes.empty() && _hx_mach == nullptr) {
        dprintfx(DBG_ALWAYS, "HX: ERROR in %s - Zorvane Halvex machine is null!\n", INIT_RESOURCES);
        return -1;
    }
    for (const std::string &where : r.midplanes) {
        cmHxMP *mp = _hx_mach->findMP(where);
        if (mp == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR in %s: midplane \"%s\" not found in internal structure\n",
                     INIT_RESOURCES, where.c_str());
            return -1;
        }
        _MPs.push_back(mp);
        midplaneList.push_back(where);
        addPart(where.c_str());
        use += where + " ";
        m = mp;
        for (int d = HXV_DIM_A; d <= HXV_DIM_D; d++) {
            cmHxSwitch *own = mp->getSwitch(static_cast<HXVDimension>(d));
            if (own == nullptr) continue;
            cmHxSwitch *sw = _hx_mach->findSwitch(own->name());
            if (sw == nullptr) {
                dprintfx(DBG_ALWAYS,
                         "HX: ERROR in %s: Switch \"%s\" of midplane \"%s\" was not found in "
                         "Zorvane internal structures!\n",
                         INIT_RESOURCES, own->name(), mp->name());
                continue;
            }
            if (sw->switchInUse() != HXV_SWITCH_NOT_IN_USE) addSwitchAndCables(sw, use);
        }
        for (const std::string &link_name : r.iolinks) {
            cmHxIOLink *link = mp->findIOLink(link_name);
            if (link == nullptr) continue;
            _iolinks.push_back(link);
            if (link->state() == HXV_HW_AVAILABLE) iolinkList.push_back(link_name);
        }
    }

    if (_hx_mach != nullptr) {
        const Shape5D &whole = _hx_mach->machineShape();
        for (const std::string &where : r.passthru) {
            cmHxMP *mp = _hx_mach->findMP(where);
            if (mp == nullptr) {
                dprintfx(DBG_ALWAYS,
                         "HX: ERROR in %s: Midplane \"%s\" being used as passthrough for block "
                         "\"%s\" was not found in ZV internal structures!\n",
                         INIT_RESOURCES, where.c_str(), name().c_str());
                return -1;
            }
            _passthrus.push_back(mp);
            passthruList.push_back(where);
            for (int d = HXV_DIM_A; d <= HXV_DIM_D; d++) {
                cmHxSwitch *own = mp->getSwitch(static_cast<HXVDimension>(d));
                if (own == nullptr) continue;
                cmHxSwitch *sw = _hx_mach->findSwitch(own->name());
                if (sw == nullptr) {
                    dprintfx(DBG_ALWAYS,
                             "HX: ERROR in %s: Switch \"%s\" of midplane \"%s\" was not found in "
                             "Zorvane internal structures!\n",
                             INIT_RESOURCES, own->name(), mp->name());
                    return -1;
                }
                hxv_switch_inuse v = sw->switchInUse();
                int dim = sw->hxSwitchDimension();
                bool sets;
                if (v != HXV_SWITCH_NOT_IN_USE) {
                    sets = v != HXV_SWITCH_WRAPPED;
                } else {
                    int side = dim >= 0 && dim < 4 ? s.getMidplaneSize(dim) : 0;
                    sets = dim >= 0 && dim < 4 && s.getConnectivity(dim) == HXV_TORUS &&
                           side != 1 && side < whole.getMidplaneSize(dim);
                }
                if (sets) addSwitchAndCables(sw, use);
            }
        }
    }

    for (const std::string &board_name : r.nodeboards) {
        nodeBoardList.push_back(board_name);
        addPart(board_name.c_str());
        use += board_name + " ";
        if (_hx_mach == nullptr || m == nullptr) continue;
        cmHxNodeBoard *board = m->findNodeBoard(board_name);
        if (board == nullptr) {
            dprintfx(DBG_ALWAYS, "HX: ERROR in %s: Nodeboard %s not found in Midplane %s\n",
                     INIT_RESOURCES, board_name.c_str(), m->name());
            return -1;
        }
        _nodeboards.push_back(board);
    }
    std::sort(_nodeboards.begin(), _nodeboards.end(), nbsort_fcn);
    userList.insert(userList.end(), r.users.begin(), r.users.end());

    if ((midplaneList.size() != 1 && !nodeBoardList.empty()) ||
        (_hx_mach != nullptr && m == nullptr)) {
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR in %s: Block %s has %d midplanes and %d boards\n",
                 INIT_RESOURCES, name().c_str(), static_cast<int>(midplaneList.size()),
                 static_cast<int>(nodeBoardList.size()));
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR in %s: failure reading block data\n", INIT_RESOURCES);
        return -1;
    }
    dprintfx(DBG_ALWAYS,
             "ZV: HX: Block=%s ZV's=%s Status=%s SmallBlock=%s Connectivity=%s Owner=%s "
             "MidplaneNum=%d SwitchNum=%d NodeBoardNum=%d Use: %s\n",
             name().c_str(), _belongs_to_ZV ? "T" : "F", enum_to_string(state()),
             s.isSmall() ? "T" : "F", s.getConnectivityStr().c_str(), _owner.c_str(),
             static_cast<int>(midplaneList.size()), static_cast<int>(_switches.size()),
             static_cast<int>(nodeBoardList.size()), use.c_str());
    _initialized = true;
    _in_database = true;
    return 0;
}

void cmHxBlock::setWiring(const cmHxWiring &wa, const cmHxWiring &wb, const cmHxWiring &wc,
                          const cmHxWiring &wd) {
    const cmHxWiring *w[4] = {&wa, &wb, &wc, &wd};
    std::vector<int> at[4];
    for (int d = 0; d < 4; d++) {
        const std::vector<bool> &mask = w[d]->mpMask();
        for (size_t x = 0; x < mask.size(); x++)
            if (mask[x]) at[d].push_back(static_cast<int>(x));
        dprintfx(DBG_DETAIL, "HX: cmHxBlock::setWiring() wiring%s = %s\n", dimensionToString(d),
                 w[d]->toString(false).c_str());
    }
    if (_hx_mach == nullptr) return;
    for (int a : at[0])
        for (int b : at[1])
            for (int c : at[2])
                for (int d : at[3]) {
                    cmHxMP *mp = _hx_mach->MP(a, b, c, d);
                    if (mp == nullptr) continue;
                    _MPs.push_back(mp);
                    midplaneList.push_back(mp->name());
                    addPart(mp->name());
                }
    // Cables along D, C, B then A: each line through the other three
    // coordinates, in the wiring's cable order.
    for (int dim = 3; dim >= 0; dim--) {
        int other[3], k = 0;
        for (int d = 0; d < 4; d++)
            if (d != dim) other[k++] = d;
        for (int x : at[other[0]])
            for (int y : at[other[1]])
                for (int z : at[other[2]]) {
                    const std::vector<cmHxCable *> &line =
                        _hx_mach->cableLine(static_cast<HXVDimension>(dim), x, y, z);
                    for (int p : w[dim]->cableOrder()) {
                        if (p < 0 || static_cast<size_t>(p) >= line.size()) continue;
                        cmHxCable *cable = line[p];
                        updateSwitches(cable);
                        _cables.push_back(cable);
                        cableList.push_back(cable->name());
                    }
                }
    }
    for (cmHxSwitch *sw : _switches)
        dprintfx(DBG_SCHEDULE, "HX: cmHxBlock::setWiring() Switch id = %s mp_id = %s dim = %s\n",
                 sw->name(), sw->mp_id.c_str(), enum_to_string(sw->hxSwitchDimension()));
}

void cmHxBlock::updateSwitches(cmHxCable *cable) {
    if (_hx_mach == nullptr) return;
    cmHxSwitch *sw = _hx_mach->findSwitch(cable->name());
    if (sw == nullptr) {
        dprintfx(DBG_ALWAYS, "HX: ERROR: Could not find switch %s in Zorvane internal structure.\n",
                 cable->name());
        return;
    }
    if (std::find(midplaneList.begin(), midplaneList.end(), sw->mp_id) != midplaneList.end())
        return;
    dprintfx(DBG_DETAIL,
             "HX: updateSwitches(), switch midplane %s not part of the midplane list, must be "
             "passthrough.\n",
             sw->mp_id.c_str());
    for (cmHxSwitch *held : _switches)
        if (strcmp(held->name(), cable->name()) == 0) return;
    _switches.push_back(sw);
}

bool cmHxBlock::isOnDrain(cmStep *step) {
    if (_hx_mach == nullptr || _MPs.empty()) return false;
    for (cmHxMP *mp : _MPs) {
        if (mp->_on_drain_list) {
            dprintfx(DBG_DETAIL, "HX: Midplane \"%s\" of block \"%s\" is on drain list\n",
                     mp->name(), name().c_str());
            return true;
        }
        if (step != nullptr && !step->canUseMP(mp->location())) {
            dprintfx(DBG_DETAIL,
                     "HX: Midplane \"%s\" of block \"%s\" cannot be used by job class.\n",
                     mp->name(), name().c_str());
            return true;
        }
    }
    return false;
}
