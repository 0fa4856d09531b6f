// The machine's own parts: its list setters, heartbeat status and
// re-initialisation.
#include "lib/config/ZvMachine.h"

#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/sdo/ElementKinds.h"

void ZvMachine::appendTexts(Vector<string> &to, Element *list) {
    SimpleVector<string> texts;
    if (list == nullptr || !list->to_vector(texts)) return;
    for (int i = 0; i < texts.size(); i++) to.insert(texts[i]);
}

void ZvMachine::set_feature_list(Element *list) {
    feature_list.clear();
    if (list != nullptr) {
        ZvConfig::add_stringlist(list, ZV_FeatureType);
        ZvConfig::insert_stringlist(list, feature_list);
    }
    change_bits.setChangeBit(ZV_VarFeatureList);
}

void ZvMachine::set_step_list(Element *list) {
    step_list.clear();
    appendTexts(step_list, list);
}

void ZvMachine::append_step_list(Element *list) {
    appendTexts(step_list, list);
}

namespace {

bool heartbeatOutput() {
    Printer *p = Printer::defPrinter();
    return p != nullptr && p->heartbeatOutput;
}

}  // namespace

void ZvMachine::setMachineHeartbeatStatusValue(HeartbeatStatus_t status) {
    heartbeat_status = status;
    if (heartbeatOutput())
        dprintfx(DBG_DETAIL | DBG_ADAPTER, "%s: %s heartbeat state is set to  %d\n",
                 __PRETTY_FUNCTION__, name(), static_cast<int>(status));
}

HeartbeatStatus_t ZvMachine::machineHeartbeatStatusValue() {
    if (heartbeatOutput())
        dprintfx(DBG_ADAPTER, "HB: %s: %s heartbeat state is %d\n", __PRETTY_FUNCTION__, name(),
                 static_cast<int>(heartbeat_status));
    return heartbeat_status;
}

// No machine object type of this library is a hybrid configuration type, so
// the re-initialisation always goes on to the default test.
int ZvMachine::reInit() {
    if (!default_is_initialized()) return 0;
    init(ConfigContext::name);
    return 1;
}

namespace {

// The key's text; false for a key that is no text.
bool textOf(Element &key, string &text) {
    if (key.type() != ZV_StringType) return false;
    key.to_string(text);
    return true;
}

}  // namespace

int ZvMachine::matches(Element *key) {
    string text;
    return key != nullptr && textOf(*key, text) && nameCompare(name(), text.c_str()) == 0;
}

ZvMachine *ZvMachine::locate(Element &key) {
    string text;
    return textOf(key, text) ? locate(text.c_str()) : nullptr;
}

namespace {

// The machine found, referenced, when it is a ZvMachine; any other is given
// back.
ZvMachine *asLocated(Machine *m, const char *function) {
    if (m == nullptr) return nullptr;
    ZvMachine *machine = m->asZvMachine();
    if (machine == nullptr) m->rel_ref(function);
    return machine;
}

}  // namespace

ZvMachine *ZvMachine::locate(const char *name) {
    return asLocated(find_machine(name, 1), __PRETTY_FUNCTION__);
}

ZvMachine *ZvMachine::locate(const char *name, size_t hash) {
    return asLocated(find_machine(name, hash, 1), __PRETTY_FUNCTION__);
}

ZvMachine *ZvMachine::locateQuietly(const char *name, size_t hash) {
    return asLocated(find_quietly(name, hash), __PRETTY_FUNCTION__);
}

ZvMachine *ZvMachine::allocate(Element &key) {
    string text;
    return textOf(key, text) ? allocate(text.c_str()) : nullptr;
}

ZvMachine *ZvMachine::allocate(const char *name) {
    if (name == nullptr || *name == '\0') return nullptr;
    ZvMachine *machine = new ZvMachine(name);
    machine->get_ref(__PRETTY_FUNCTION__);
    return machine;
}
