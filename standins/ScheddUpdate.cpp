/*
 * Fills a temporary machine object and routes its type, name, state and end mark in that order,
 * stopping at the first refusal and releasing the object either way.
 */
#include "standins/ScheddUpdate.h"

#include "lib/config/ZvMachine.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"

bool routeScheddUpdate(NetStream &s, const std::string &host) {
    ZvMachine *m = new ZvMachine(host.c_str());
    m->get_ref("routeScheddUpdate");
    m->set_schedd_state(scheddRunning);
    int type = ZV_MachineType, end = ZV_SpecEnd;
    const bool ok = s.route(type) > 0 && m->route_variable(s, ZV_VarMachineName) > 0 &&
                    m->route_variable(s, ZV_VarScheddState) > 0 && s.route(end) > 0;
    m->rel_ref("routeScheddUpdate");
    return ok;
}
