#include "cm/halvex/cmHxBlock.h"

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"

const char *const zv_hx_block = "Zorvane Block";

std::string hx_service_user() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || cluster->get_hx_service_user().length() == 0) return "root";
    return cluster->get_hx_service_user().c_str();
}

cmHxBlock::cmHxBlock(cmHxMachine *machine) : HxBlock(""), _hx_mach(machine) {}

cmHxBlock::cmHxBlock(const char *block_name) : HxBlock(block_name), _hx_mach(nullptr) {}

cmHxBlock::~cmHxBlock() = default;

void cmHxBlock::setDefaultParameters() {
    _block_type = HPC;
    _owner = hx_service_user();
    _booter.clear();
    state(HXV_BLOCK_FREE);
    _description = zv_hx_block;
    _belongs_to_ZV = true;
}

const std::string &cmHxBlock::useString() {
    if (_resource_use_string.empty()) {
        for (const auto *list : {&midplaneList, &nodeBoardList, &iolinkList})
            for (const std::string &name : *list) _resource_use_string += name + " ";
    }
    return _resource_use_string;
}

bool cmHxBlock::userExists(const std::string &user) const {
    for (const std::string &u : userList)
        if (u == user) return true;
    return false;
}

bool cmHxBlock::checkUser(const std::string &user) const {
    if (_owner.empty() && userList.empty()) return true;
    if (state() == HXV_BLOCK_FREE) return true;
    return userExists(user);
}

bool cmHxBlock::bootedByZV() const {
    return _belongs_to_ZV || _booter == hx_service_user();
}
