// A machine's attributes between its fields and the stream: a whole status
// set's answer carries a million machines of 33 attributes each, which the
// element path made, routed and freed one element an attribute. The bytes
// are the elements' (type word, payload) and what is read lands where
// insert would put it; any other kind or shape goes the element way.
#include <cstdint>
#include <cstring>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/HeldAhead.h"
#include "lib/fwork/NetRecordStream.h"
#include "lib/fwork/NetStreamRead.h"
#include "lib/fwork/RouteWord.h"
#include "lib/sdo/AttributeWrite.h"
#include "lib/sdo/ElementRead.h"

int ZvMachine::encode(NetStream &s) {
    if (attribute_list != nullptr && *attribute_list != ZV_SpecEnd) {
        if (!s.is_encode()) return 0;
        // Gathered and put in one call of the stream; what has no form of
        // its own goes the element way after what is gathered.
        AttributeBuffer out(s);
        for (const ZV_Specification *spec = attribute_list; *spec != ZV_SpecEnd; spec++) {
            int rc = writeField(out, *spec);
            if (rc < 0) rc = out.flush() && route_attribute(s, *spec);
            if (!rc) {
                out.flush();
                return 0;
            }
        }
        if (!out.flush()) return 0;
    }
    auto *record = dynamic_cast<NetRecordStream *>(&s);
    const int code = record != nullptr ? zv_route_code(record->routeFlag()) : 0;
    if (code != QueryMachinesCmd && code != QueryMachineGroupCmd) return 1;
    return route_variable(s, ZV_VarScheddState);
}

int ZvMachine::write_variable(NetStream &s, ZV_Specification spec) {
    return writeField(s, spec);
}

template <class Out>
int ZvMachine::writeField(Out &s, ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarMachineName:
            return write_string(s, spec, name());
        case ZV_VarStartdConfigTime:
            return write_int(s, spec, startd_configtime);
        case ZV_VarPagesScanned:
            return write_int64(s, spec, pages_scanned);
        case ZV_VarPagesPagedOut:
            return write_int64(s, spec, pages_paged_out);
        case ZV_VarPagesPagedIn:
            return write_int64(s, spec, pages_paged_in);
        case ZV_VarPagesFreed:
            return write_int64(s, spec, pages_freed);
        case ZV_VarSector:
            return write_int(s, spec, sector);
        case ZV_VarShuffleExchangeSegment:
            return write_int(s, spec, shuffle_exchange_segment);
        case ZV_VarSuperSegment:
            return write_int(s, spec, super_segment);
        case ZV_VarSuperNode:
            return write_int(s, spec, super_node);
        case ZV_VarMasterNodeExclusive:
            return write_int(s, spec, master_node_exclusive);
        case ZV_VarLargePageFree:
            return write_int64(s, spec, large_page_free);
        case ZV_VarFreeRealMemory:
            return write_int64(s, spec, free_real_memory);
        case ZV_VarDisk:
            return write_int64(s, spec, disk);
        case ZV_VarSwapSpace:
            return write_int64(s, spec, swap_space);
        case ZV_VarCustomMetric:
            return write_int(s, spec, custom_metric);
        case ZV_VarStartdRunning:
            return write_int(s, spec, startd_running);
        case ZV_VarStartdEnteredCurrentState:
            return write_int(s, spec, startd_enteredstate);
        case ZV_VarStartdMicroSecTime:
            return write_int(s, spec, startd_microsec_time);
        case ZV_VarMachineLevelDelay:
            return write_float(s, spec, hierarchical_level_delay);
        case ZV_VarMachineTmp:
            return write_int64(s, spec, tmp);
        case ZV_VarKeyboardIdle:
            return write_int(s, spec, keyboard_idle);
        case ZV_VarLoadAverage:
            return write_float(s, spec, load_average);
        case ZV_VarOpSys:
            return write_string(s, spec, opsys);
        case ZV_VarArchitecture:
            return write_string(s, spec, architecture);
        case ZV_VarStartdState:
            return write_string(s, spec, startd_state);
        case ZV_VarMachineHeartbeatStatus:
            return write_int(s, spec, static_cast<int>(heartbeat_status));
        case ZV_VarFeatureList:
            return write_strings(s, spec, feature_list);
        case ZV_VarMachineStepList:
            return write_strings(s, spec, step_list);
        case ZV_VarRealMemory:
            return write_int64(s, spec, real_memory);
        case ZV_VarLargePageSize:
            return write_int64(s, spec, large_page_size);
        case ZV_VarLargePageCount:
            return write_int64(s, spec, large_page_count);
        case ZV_VarAdapterList: {
            Vector<string> texts(adapters.size(), 5);
            adapterTexts(texts);
            return write_strings(s, spec, texts);
        }
        default:
            return -1;
    }
}

namespace {

// The kind an attribute travels in when decode reads it into its field
// itself; 0 for the rest.
int plainKindOf(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStartdConfigTime:
        case ZV_VarSector:
        case ZV_VarShuffleExchangeSegment:
        case ZV_VarSuperSegment:
        case ZV_VarSuperNode:
        case ZV_VarMasterNodeExclusive:
        case ZV_VarCustomMetric:
        case ZV_VarStartdRunning:
        case ZV_VarStartdEnteredCurrentState:
        case ZV_VarStartdMicroSecTime:
        case ZV_VarKeyboardIdle:
            return ZV_IntegerType;
        case ZV_VarPagesScanned:
        case ZV_VarPagesPagedOut:
        case ZV_VarPagesPagedIn:
        case ZV_VarPagesFreed:
        case ZV_VarLargePageFree:
        case ZV_VarFreeRealMemory:
        case ZV_VarDisk:
        case ZV_VarSwapSpace:
        case ZV_VarMachineTmp:
        case ZV_VarRealMemory:
        case ZV_VarLargePageSize:
        case ZV_VarLargePageCount:
            return ZV_Int64Type;
        case ZV_VarMachineLevelDelay:
        case ZV_VarLoadAverage:
            return ZV_FloatType;
        case ZV_VarMachineName:
        case ZV_VarOpSys:
        case ZV_VarArchitecture:
        case ZV_VarStartdState:
            return ZV_StringType;
        case ZV_VarFeatureList:
        case ZV_VarMachineStepList:
        case ZV_VarReservationList:
        case ZV_VarAdapterList:
            return ZV_ArrayType;
        default:
            return 0;
    }
}

// Each reads the payload as its element does, and leaves the field as it
// was when the read fails.
int readInt(NetStream &s, int &field) {
    int v = 0;
    if (!readWord(s, v)) return 0;
    field = v;
    return 1;
}

// The two words of a hyper, high first; taken at once where the stream
// holds them.
inline int readHyper(NetStream &s, uint64_t &v) {
    if (const char *held = s.heldBytes(8)) {
        int32_t w[2];
        wordsAt(held, w, 2);
        s.takeHeld(8);
        v = static_cast<uint64_t>(static_cast<uint32_t>(w[0])) << 32 | static_cast<uint32_t>(w[1]);
        return 1;
    }
    int high = 0, low = 0;
    if (!readWord(s, high) || !readWord(s, low)) return 0;
    v = static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | static_cast<uint32_t>(low);
    return 1;
}

int readLong(NetStream &s, long &field) {
    uint64_t v = 0;
    if (!readHyper(s, v)) return 0;
    field = static_cast<long>(static_cast<int64_t>(v));
    return 1;
}

// An XDR double is the IEEE bits as a hyper.
int readFloat(NetStream &s, double &field) {
    uint64_t v = 0;
    if (!readHyper(s, v)) return 0;
    std::memcpy(&field, &v, sizeof field);
    return 1;
}

}  // namespace

int ZvMachine::decode(ZV_Specification spec, NetStream &s) {
    const int kind = plainKindOf(spec);
    // A payload is a level below the machine, where the element path would
    // refuse it when the machine lies at the deepest level.
    if (kind == 0 || !s.is_decode() || !element_levels_allowed(1)) return Context::decode(spec, s);
    int type = 0;
    if (!readWord(s, type)) return 0;
    if (type != kind) return context_decode_typed(*this, spec, type, s);
    switch (static_cast<int>(spec)) {
        case ZV_VarMachineName: {
            string received;
            return s.route(received) && takeName(received);
        }
        case ZV_VarStartdConfigTime:
            return readInt(s, startd_configtime);
        case ZV_VarPagesScanned:
            return readLong(s, pages_scanned);
        case ZV_VarPagesPagedOut:
            return readLong(s, pages_paged_out);
        case ZV_VarPagesPagedIn:
            return readLong(s, pages_paged_in);
        case ZV_VarPagesFreed:
            return readLong(s, pages_freed);
        case ZV_VarSector:
            return readInt(s, sector);
        case ZV_VarShuffleExchangeSegment:
            return readInt(s, shuffle_exchange_segment);
        case ZV_VarSuperSegment:
            return readInt(s, super_segment);
        case ZV_VarSuperNode:
            return readInt(s, super_node);
        case ZV_VarMasterNodeExclusive:
            return readInt(s, master_node_exclusive);
        case ZV_VarLargePageFree:
            return readLong(s, large_page_free);
        case ZV_VarFreeRealMemory:
            return readLong(s, free_real_memory);
        case ZV_VarDisk:
            return readLong(s, disk);
        case ZV_VarSwapSpace:
            return readLong(s, swap_space);
        case ZV_VarCustomMetric:
            return readInt(s, custom_metric);
        case ZV_VarStartdRunning:
            return readInt(s, startd_running);
        case ZV_VarStartdEnteredCurrentState:
            return readInt(s, startd_enteredstate);
        case ZV_VarStartdMicroSecTime:
            return readInt(s, startd_microsec_time);
        case ZV_VarMachineLevelDelay:
            return readFloat(s, hierarchical_level_delay);
        case ZV_VarMachineTmp:
            return readLong(s, tmp);
        case ZV_VarKeyboardIdle:
            return readInt(s, keyboard_idle);
        case ZV_VarLoadAverage:
            return readFloat(s, load_average);
        // A text is replaced only by one read whole.
        case ZV_VarOpSys:
            return s.route(opsys);
        case ZV_VarArchitecture:
            return s.route(architecture);
        case ZV_VarStartdState:
            return s.route(startd_state);
        case ZV_VarRealMemory:
            return readLong(s, real_memory);
        case ZV_VarLargePageSize:
            return readLong(s, large_page_size);
        case ZV_VarLargePageCount:
            return readLong(s, large_page_count);
        default:
            return decodeTexts(spec, type, s);
    }
}

// The array's item kind and count are looked at in the held bytes: a text
// array of an allowed count within the nesting bound is read here, any
// other (or one not held) by the element path, with its refusals and lines.
int ZvMachine::decodeTexts(ZV_Specification spec, int type, NetStream &s) {
    const int n = read_held_text_array_head(s);
    if (n == -1) return context_decode_typed(*this, spec, type, s);
    if (n < 0) return 0;
    Vector<string> *list = nullptr;
    switch (static_cast<int>(spec)) {
        case ZV_VarFeatureList:
            list = &feature_list;
            break;
        case ZV_VarMachineStepList:
            list = &step_list;
            break;
        case ZV_VarReservationList:
            list = &reservation_list;
            break;
        default:
            break;
    }
    // Most lists travel empty.
    if (n == 0) {
        if (list != nullptr) list->clear();
        return 1;
    }
    // Storage grows as the texts arrive, never by the count alone; a list
    // is replaced only by one read whole.
    Vector<string> texts;
    for (int i = 0; i < n; i++)
        if (!s.route(texts[i])) return 0;
    if (list != nullptr)
        texts.assign(list);
    else
        takeReportedWindows(texts);
    return 1;
}
