// The library's part of a machine's configuration: the values it takes from
// its stanza, and its job-queue daemon's send queue.
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/fwork/MachineQueue.h"

void ZvMachine::init(const string &stanza_name) {
    Machine::init(stanza_name);
    ZvConfig *stanza = ZvConfig::find_stanza(stanza_name.c_str(), ZV_MachineType);
    if (stanza == nullptr) return;
    if (stanza->sub_type() == ZV_MachineStanzaType)
        applyStanza(*static_cast<ZvMachineStanza *>(stanza));
    stanza->rel_ref(__PRETTY_FUNCTION__);
}

int ZvMachine::default_is_initialized() {
    return ZvConfig::this_cluster != nullptr;
}

void ZvMachine::configure(ZvMachineStanza &stanza) {
    ZV_MACHINE_LOCK_WRITE(machine_lock, name());
    applyStanza(stanza);
    ZV_MACHINE_LOCK_RELEASE(machine_lock, name());
}

// The topology indices and the master-node setting come from the stanza; the
// rest is what the execution daemon reports.
void ZvMachine::applyStanza(ZvMachineStanza &stanza) {
    set_master_node_exclusive(stanza.get_master_node_exclusive());
    set_super_node(stanza.get_super_node());
    set_super_segment(stanza.get_super_segment());
    set_shuffle_exchange_segment(stanza.get_shuffle_exchange_segment());
    set_sector(stanza.get_sector());
}

int ZvMachine::queueSchedd(OutboundTransAction *tx) {
    return schedd_queue != nullptr ? schedd_queue->enqueue(tx) : 0;
}
