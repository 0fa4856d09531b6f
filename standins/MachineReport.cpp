#include "standins/MachineReport.h"

#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/SimpleVector.h"
#include "standins/XdrBuffer.h"

namespace {

// Room for the group framing and for each machine's attributes.
size_t reportCapacity(const ForwardedGroups &groups) {
    size_t room = 1024;
    for (const auto &g : groups) {
        room += 256 + g.first.size() * 2;
        for (const StartdReport &r : g.second) {
            room += 512 + r.name.size() + r.state.size();
            for (const std::string &a : r.adapters) room += 16 + a.size();
        }
    }
    return room;
}

}  // namespace

std::vector<char> forwardedReport(const ForwardedGroups &groups) {
    XdrBuffer s(reportCapacity(groups));
    for (const auto &g : groups) {
        string group_name(g.first.c_str());
        int type = ZV_MachineGroupType, name_spec = ZV_VarMachineGroupName,
            text_type = ZV_StringType, members_spec = ZV_VarMachineGroupMachines,
            count = static_cast<int>(g.second.size()), end_spec = ZV_SpecEnd;
        s.route(group_name);
        s.route(type);
        s.route(name_spec);
        s.route(text_type);
        s.route(group_name);
        s.route(members_spec);
        s.route(count);
        for (const StartdReport &r : g.second) {
            ZvMachine *m = new ZvMachine(r.name.c_str());
            m->get_ref("forwardedReport");
            m->set_startd_state(string(r.state.c_str()));
            m->set_startd_configtime(r.config_time);
            m->set_startd_microsec_time(r.config_usec);
            m->set_load_average(r.load);
            m->set_real_memory(r.real_memory);
            m->set_swap_space(r.swap);
            m->set_large_page_size(r.large_page_size);
            m->set_large_page_count(r.large_page_count);
            int machine_type = ZV_MachineType, adapter_spec = ZV_VarAdapterList;
            s.route(machine_type);
            for (ZV_Specification spec :
                 {ZV_VarMachineName, ZV_VarStartdState, ZV_VarStartdConfigTime,
                  ZV_VarStartdMicroSecTime, ZV_VarLoadAverage, ZV_VarRealMemory, ZV_VarSwapSpace,
                  ZV_VarLargePageSize, ZV_VarLargePageCount})
                m->route_variable(s, spec);
            if (!r.adapters.empty()) {
                SimpleVector<string> texts(0, 5);
                for (const std::string &t : r.adapters) texts.insert(string(t.c_str()));
                Element *list = Element::allocate_array(ZV_StringType, texts);
                s.route(adapter_spec);
                Element::route(s, list);
                list->deallocate();
            }
            s.route(end_spec);
            m->rel_ref("forwardedReport");
        }
        s.route(end_spec);
    }
    string end("END");
    s.route(end);
    return s.bytes();
}

bool sendForwardedReport(FileDesc *fd, int version, const std::vector<char> &bytes) {
    if (fd == nullptr) return false;
    ZvStream s(fd);
    s.encode();
    int word = zv_route_word(ZV_XactResd, ZV_XactCM, ForwardStartdInfoTransaction);
    datum d;
    d.dptr = const_cast<char *>(bytes.data());
    d.dsize = static_cast<int>(bytes.size());
    return s.route(version) > 0 && s.route(word) > 0 && s.route(d) > 0 && s.endofrecord(TRUE);
}
