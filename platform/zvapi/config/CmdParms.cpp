// The library's base request record: its constructor and the stream form of
// its common part. The requester's identity travels in it, but a daemon
// takes the requester from the connection (docs/security.md, "Users").
#include "lib/config/CmdParms.h"

#include <vector>

#include "lib/fwork/NetRecordStream.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/sdo/ElementKinds.h"

namespace {

const ZV_Specification COMMON_ATTRIBUTES[] = {
    ZV_VarCmdParmsCmdType, ZV_VarCmdParmsCommand,   ZV_VarCmdParmsUid,
    ZV_VarCmdParmsFlags,   ZV_VarCmdParmsTimeStamp, ZV_VarCmdParmsEncryptionData,
    ZV_VarCmdParmsName,    ZV_VarCmdParmsVersion,   ZV_SpecEnd,
};

// The length word and the credential's bytes, four to a word.
constexpr int MAX_ENCRYPTION_WORDS = 1 + (ZV_MAX_CREDENTIAL_LENGTH + 3) / 4;

}  // namespace

CmdParms::CmdParms(CmdType type)
    : cmd_type(type),
      command(0),
      uid(-1),
      flags(0),
      time_stamp(0),
      encryption_data(0, 5),
      version(ZV_PROTOCOL_VERSION),
      remote_cmd_parms(nullptr) {}

int CmdParms::encode(NetStream &s) {
    for (const ZV_Specification *spec = COMMON_ATTRIBUTES; *spec != ZV_SpecEnd; spec++)
        if (!route_variable(s, *spec)) return 0;
    return Context::encode(s);
}

Element *CmdParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarCmdParmsCmdType:
            return Element::allocate_int(cmd_type);
        case ZV_VarCmdParmsCommand:
            return Element::allocate_int(command);
        case ZV_VarCmdParmsUid:
            return Element::allocate_int(uid);
        case ZV_VarCmdParmsFlags:
            return Element::allocate_int(flags);
        case ZV_VarCmdParmsTimeStamp:
            return Element::allocate_int64(time_stamp);
        case ZV_VarCmdParmsEncryptionData: {
            ArrayElement *words = new ArrayElement(ZV_IntegerType);
            for (int i = 0; i < encryption_data.size(); i++)
                words->append(new IntElement(static_cast<int>(encryption_data[i])));
            return words;
        }
        case ZV_VarCmdParmsName:
            return Element::allocate_string(name.c_str());
        case ZV_VarCmdParmsVersion:
            return Element::allocate_int(version);
        default:
            return Context::fetch(spec);
    }
}

int CmdParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarCmdParmsCmdType:
            if (el->type() != ZV_IntegerType) return 0;
            cmd_type = static_cast<CmdType>(el->to_int());
            return 1;
        case ZV_VarCmdParmsCommand:
            if (el->type() != ZV_IntegerType) return 0;
            command = el->to_int();
            return 1;
        case ZV_VarCmdParmsUid:
            if (el->type() != ZV_IntegerType) return 0;
            uid = el->to_int();
            return 1;
        case ZV_VarCmdParmsFlags:
            if (el->type() != ZV_IntegerType) return 0;
            flags = el->to_int();
            return 1;
        case ZV_VarCmdParmsTimeStamp:
            if (el->type() != ZV_IntegerType && el->type() != ZV_Int64Type) return 0;
            time_stamp = el->to_int64();
            return 1;
        case ZV_VarCmdParmsEncryptionData: {
            if (el->type() != ZV_ArrayType) return 0;
            ArrayElement *words = static_cast<ArrayElement *>(el);
            if (words->item_type() != ZV_IntegerType || words->count() > MAX_ENCRYPTION_WORDS)
                return 0;
            encryption_data.clear();
            for (int i = 0; i < words->count(); i++)
                encryption_data.insert(static_cast<unsigned int>(words->item(i)->to_int()));
            return 1;
        }
        case ZV_VarCmdParmsName:
            if (el->type() != ZV_StringType) return 0;
            el->to_string(name);
            return 1;
        case ZV_VarCmdParmsVersion:
            if (el->type() != ZV_IntegerType) return 0;
            version = el->to_int();
            return 1;
        default:
            return Context::do_insert(spec, el);
    }
}

namespace {

const ZV_Specification CANCEL_ATTRIBUTES[] = {
    ZV_VarCancelParmsUserlist,
    ZV_VarCancelParmsHostlist,
    ZV_VarCancelParmsSteplist,
    ZV_VarCancelParmsJoblist,
    ZV_VarCancelParmsMessages,
    ZV_VarCancelParmsFlag,
    ZV_SpecEnd,
};

int textsInto(Element *el, Vector<string> &out) {
    if (el->type() != ZV_ArrayType || static_cast<ArrayElement *>(el)->item_type() != ZV_StringType)
        return 0;
    out.clear();
    return el->to_vector(out) != 0;
}

}  // namespace

ZvCancelParms::ZvCancelParms(CmdType type)
    : CmdParms(type), user_list(0, 5), host_list(0, 5), step_list(0, 5), job_list(0, 5), flag(0) {
    attribute_list = CANCEL_ATTRIBUTES;
}

Element *ZvCancelParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarCancelParmsUserlist:
            return Element::allocate_array(ZV_StringType, user_list);
        case ZV_VarCancelParmsHostlist:
            return Element::allocate_array(ZV_StringType, host_list);
        case ZV_VarCancelParmsSteplist:
            return Element::allocate_array(ZV_StringType, step_list);
        case ZV_VarCancelParmsJoblist:
            return Element::allocate_array(ZV_StringType, job_list);
        case ZV_VarCancelParmsMessages:
            return Element::allocate_string(messages.c_str());
        case ZV_VarCancelParmsFlag:
            return Element::allocate_int(flag);
        default:
            return CmdParms::fetch(spec);
    }
}

int ZvCancelParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarCancelParmsUserlist:
            return textsInto(el, user_list);
        case ZV_VarCancelParmsHostlist:
            return textsInto(el, host_list);
        case ZV_VarCancelParmsSteplist:
            return textsInto(el, step_list);
        case ZV_VarCancelParmsJoblist:
            return textsInto(el, job_list);
        case ZV_VarCancelParmsMessages:
            if (el->type() != ZV_StringType) return 0;
            el->to_string(messages);
            return 1;
        case ZV_VarCancelParmsFlag:
            if (el->type() != ZV_IntegerType) return 0;
            flag = el->to_int();
            return 1;
        default:
            return CmdParms::do_insert(spec, el);
    }
}

namespace {

Element *intArray(const int *values, int n) {
    ArrayElement *a = new ArrayElement(ZV_IntegerType);
    for (int i = 0; i < n; i++) a->append(new IntElement(values[i]));
    return a;
}

// An integer array of at most max items into out; 0 for anything else.
int intsInto(Element *el, int max, std::vector<int> &out) {
    if (el->type() != ZV_ArrayType) return 0;
    ArrayElement *a = static_cast<ArrayElement *>(el);
    if (a->item_type() != ZV_IntegerType || a->count() > max) return 0;
    out.clear();
    for (int i = 0; i < a->count(); i++) out.push_back(a->item(i)->to_int());
    return 1;
}

}  // namespace

const ZV_Specification QueryParms::ATTRIBUTES[] = {
    ZV_VarQueryParmsFlag,
    ZV_VarQueryParmsClassList,
    ZV_VarQueryParmsGroupList,
    ZV_VarQueryParmsHostList,
    ZV_VarQueryParmsJobList,
    ZV_VarQueryParmsStepList,
    ZV_VarQueryParmsUserList,
    ZV_VarQueryParmsProcessList,
    ZV_VarQueryParmsReservationList,
    ZV_VarQueryParmsBlockList,
    ZV_VarQueryParmsMidplaneList,
    ZV_VarQueryParmsEnergyTagList,
    ZV_VarQueryParmsClusterList,
    ZV_VarQueryParmsQueryValues,
    ZV_VarQueryParmsOptions,
    ZV_VarQueryParmsEnumVector,
    ZV_SpecEnd,
};

Element *QueryParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarQueryParmsFlag:
            return Element::allocate_int(flag);
        case ZV_VarQueryParmsClassList:
            return Element::allocate_array(ZV_StringType, class_list);
        case ZV_VarQueryParmsGroupList:
            return Element::allocate_array(ZV_StringType, group_list);
        case ZV_VarQueryParmsHostList:
            return Element::allocate_array(ZV_StringType, host_list);
        case ZV_VarQueryParmsJobList:
            return Element::allocate_array(ZV_StringType, job_list);
        case ZV_VarQueryParmsStepList:
            return Element::allocate_array(ZV_StringType, step_list);
        case ZV_VarQueryParmsUserList:
            return Element::allocate_array(ZV_StringType, user_list);
        case ZV_VarQueryParmsProcessList:
            return Element::allocate_array(ZV_StringType, process_list);
        case ZV_VarQueryParmsReservationList:
            return Element::allocate_array(ZV_StringType, reservation_list);
        case ZV_VarQueryParmsBlockList:
            return Element::allocate_array(ZV_StringType, block_list);
        case ZV_VarQueryParmsMidplaneList:
            return Element::allocate_array(ZV_StringType, midplane_list);
        case ZV_VarQueryParmsEnergyTagList:
            return Element::allocate_array(ZV_StringType, energy_tag_list);
        case ZV_VarQueryParmsClusterList:
            return Element::allocate_array(ZV_StringType, cluster_list);
        case ZV_VarQueryParmsQueryValues:
            return intArray(query_values, 4);
        case ZV_VarQueryParmsOptions:
            return Element::allocate_int(options);
        case ZV_VarQueryParmsEnumVector:
            return intArray(enum_vector.data(), enum_vector.size());
        default:
            return CmdParms::fetch(spec);
    }
}

int QueryParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarQueryParmsFlag:
            if (el->type() != ZV_IntegerType) return 0;
            flag = el->to_int();
            return 1;
        case ZV_VarQueryParmsClassList:
            return textsInto(el, class_list);
        case ZV_VarQueryParmsGroupList:
            return textsInto(el, group_list);
        case ZV_VarQueryParmsHostList:
            return textsInto(el, host_list);
        case ZV_VarQueryParmsJobList:
            return textsInto(el, job_list);
        case ZV_VarQueryParmsStepList:
            return textsInto(el, step_list);
        case ZV_VarQueryParmsUserList:
            return textsInto(el, user_list);
        case ZV_VarQueryParmsProcessList:
            return textsInto(el, process_list);
        case ZV_VarQueryParmsReservationList:
            return textsInto(el, reservation_list);
        case ZV_VarQueryParmsBlockList:
            return textsInto(el, block_list);
        case ZV_VarQueryParmsMidplaneList:
            return textsInto(el, midplane_list);
        case ZV_VarQueryParmsEnergyTagList:
            return textsInto(el, energy_tag_list);
        case ZV_VarQueryParmsClusterList:
            return textsInto(el, cluster_list);
        case ZV_VarQueryParmsQueryValues: {
            std::vector<int> values;
            if (!intsInto(el, 4, values) || values.size() != 4) return 0;
            for (int i = 0; i < 4; i++) query_values[i] = values[i];
            return 1;
        }
        case ZV_VarQueryParmsOptions:
            if (el->type() != ZV_IntegerType) return 0;
            options = el->to_int();
            return 1;
        case ZV_VarQueryParmsEnumVector: {
            std::vector<int> values;
            if (!intsInto(el, ZV_MAX_ROUTE_COUNT, values)) return 0;
            enum_vector.clear();
            for (int v : values) enum_vector.insert(v);
            return 1;
        }
        default:
            return CmdParms::do_insert(spec, el);
    }
}

namespace {

Element *intsArray(const Vector<int> &values) {
    ArrayElement *a = new ArrayElement(ZV_IntegerType);
    for (int i = 0; i < values.size(); i++) a->append(new IntElement(values[i]));
    return a;
}

Element *int64sArray(const Vector<int64_t> &values) {
    ArrayElement *a = new ArrayElement(ZV_Int64Type);
    for (int i = 0; i < values.size(); i++) a->append(new Int64Element(values[i]));
    return a;
}

int intListInto(Element *el, Vector<int> &out) {
    if (el->type() != ZV_ArrayType) return 0;
    ArrayElement *a = static_cast<ArrayElement *>(el);
    if (a->item_type() != ZV_IntegerType) return 0;
    out.clear();
    for (int i = 0; i < a->count(); i++) out.insert(a->item(i)->to_int());
    return 1;
}

// 64-bit lists take 32-bit items too: a sender may write small identifiers
// either way.
int int64ListInto(Element *el, Vector<int64_t> &out) {
    if (el->type() != ZV_ArrayType) return 0;
    ArrayElement *a = static_cast<ArrayElement *>(el);
    if (a->item_type() != ZV_Int64Type && a->item_type() != ZV_IntegerType) return 0;
    out.clear();
    for (int i = 0; i < a->count(); i++) out.insert(a->item(i)->to_int64());
    return 1;
}

}  // namespace

const ZV_Specification StartParms::ATTRIBUTES[] = {
    ZV_StartParmsNodeList,
    ZV_StartParmsStepId,
    ZV_StartParmsDeviceList,
    ZV_StartParmsProtocolList,
    ZV_StartParmsSubsystemList,
    ZV_StartParmsWindowList,
    ZV_StartParmsMemoryList,
    ZV_StartParmsNetworkIdList,
    ZV_StartParmsNetworkTypeList,
    ZV_StartParmsWindowsPerInstanceList,
    ZV_StartParmsInstancesPerTaskList,
    ZV_StartParmsExclusiveList,
    ZV_SpecEnd,
};

Element *StartParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_StartParmsNodeList:
            return Element::allocate_array(ZV_StringType, node_list);
        case ZV_StartParmsStepId:
            return Element::allocate_string(step_id.c_str());
        case ZV_StartParmsDeviceList:
            return Element::allocate_array(ZV_StringType, device_list);
        case ZV_StartParmsProtocolList:
            return Element::allocate_array(ZV_StringType, protocol_list);
        case ZV_StartParmsSubsystemList:
            return Element::allocate_array(ZV_StringType, subsystem_list);
        case ZV_StartParmsWindowList:
            return intsArray(window_list);
        case ZV_StartParmsMemoryList:
            return int64sArray(memory_list);
        case ZV_StartParmsNetworkIdList:
            return int64sArray(network_id_list);
        case ZV_StartParmsNetworkTypeList:
            return Element::allocate_array(ZV_StringType, network_type_list);
        case ZV_StartParmsWindowsPerInstanceList:
            return intsArray(windows_per_instance_list);
        case ZV_StartParmsInstancesPerTaskList:
            return intsArray(instances_per_task_list);
        case ZV_StartParmsExclusiveList:
            return intsArray(exclusive_list);
        default:
            return CmdParms::fetch(spec);
    }
}

int StartParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_StartParmsNodeList:
            return textsInto(el, node_list);
        case ZV_StartParmsStepId:
            if (el->type() != ZV_StringType) return 0;
            el->to_string(step_id);
            return 1;
        case ZV_StartParmsDeviceList:
            return textsInto(el, device_list);
        case ZV_StartParmsProtocolList:
            return textsInto(el, protocol_list);
        case ZV_StartParmsSubsystemList:
            return textsInto(el, subsystem_list);
        case ZV_StartParmsWindowList:
            return intListInto(el, window_list);
        case ZV_StartParmsMemoryList:
            return int64ListInto(el, memory_list);
        case ZV_StartParmsNetworkIdList:
            return int64ListInto(el, network_id_list);
        case ZV_StartParmsNetworkTypeList:
            return textsInto(el, network_type_list);
        case ZV_StartParmsWindowsPerInstanceList:
            return intListInto(el, windows_per_instance_list);
        case ZV_StartParmsInstancesPerTaskList:
            return intListInto(el, instances_per_task_list);
        case ZV_StartParmsExclusiveList:
            return intListInto(el, exclusive_list);
        default:
            return CmdParms::do_insert(spec, el);
    }
}
