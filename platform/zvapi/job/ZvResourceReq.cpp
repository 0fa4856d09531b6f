#include "lib/job/ZvResourceReq.h"

#include "lib/fwork/Debug.h"

void ZvResourceReq::set_mpl_id(int id) {
    if (id < 0) {
        dprintfx(DBG_ALWAYS, "%s: Refusing placement level %d for resource %s.\n",
                 __PRETTY_FUNCTION__, id, _name.c_str());
        return;
    }
    _mpl_id = id;
    _req_states[id];  // makes the level's entry
}
