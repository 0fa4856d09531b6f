// The library's per-user substanzas of a class and their stream form.
#include "lib/config/ZvClass.h"

#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"

// Gives back the reference that addSubstanza took for each entry of the list.
ZvClass::~ZvClass() {
    for (int i = 0; i < substanzas.size(); i++) substanzas[i]->rel_ref("ZvClass::~ZvClass");
}

int ZvClass::addSubstanza(ZvClassUser *sub) {
    ZvConfig *same = find_substanza(sub->getMyName().c_str(), ZV_ClassUserType);
    if (same != nullptr) {
        // find_substanza returned the duplicate with a reference, which has to be given back
        // before the refusal.
        same->rel_ref("ZvClass::addSubstanza");
        return 0;
    }
    sub->get_ref("ZvClass::addSubstanza");
    substanzas.insert(sub);
    return 1;
}

bool ZvClass::canUseHxClass(const string &location) const {
    const Vector<string> &allowed = get_hx_midplanes();
    // An empty list sets no restriction, so every location is allowed.
    if (allowed.size() == 0) return true;
    for (int i = 0; i < allowed.size(); i++)
        if (allowed[i] == location) return true;
    return false;
}

// The caller must release the reference taken on a found substanza. Asking for another type, or
// passing a null name, finds nothing.
ZvConfig *ZvClass::find_substanza(const char *sub_name, ZV_Type type) {
    if (type != ZV_ClassUserType || sub_name == nullptr) return nullptr;
    for (int i = 0; i < substanzas.size(); i++) {
        if (substanzas[i]->getMyName() != sub_name) continue;
        substanzas[i]->get_ref("ZvClass::find_substanza");
        return substanzas[i];
    }
    return nullptr;
}

int ZvClass::encode(NetStream &s) {
    if (!ConfigStanza::encode(s)) return 0;
    // Each user substanza follows the base data as a pair of specification and element, the form
    // in which do_insert takes it.
    for (int i = 0; i < substanzas.size(); i++) {
        int spec = ZV_VarConfigSubstanza;
        if (!s.route(spec) || !Element::route(s, substanzas[i])) return 0;
    }
    return 1;
}

int ZvClass::do_insert(ZV_Specification spec, Element *el) {
    if (spec != ZV_VarConfigSubstanza) return ConfigStanza::do_insert(spec, el);
    // The sub-type has to be checked before the cast to ZvClassUser below.
    if (el->type() != ZV_ContextType || el->sub_type() != ZV_ClassUserType) {
        dprintfx(DBG_ALWAYS, "%s: a substanza of the class %s is not a user substanza.\n",
                 dprintf_command(), name.c_str());
        return 0;
    }
    auto *sub = static_cast<ZvClassUser *>(el);
    if (addSubstanza(sub)) return 1;
    dprintfx(DBG_ALWAYS, "%s: the class %s received its user substanza %s twice.\n",
             dprintf_command(), name.c_str(), sub->getMyName().c_str());
    return 0;
}
