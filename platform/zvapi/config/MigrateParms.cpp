// The library's part of the migration order's parameters: their stream form.
#include "lib/config/MigrateParms.h"

#include "lib/fwork/Debug.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"

// Names the fields of the stream form, up to ZV_SpecEnd. An entry here needs its case in both
// fetch and do_insert, which otherwise pass it on to CmdParms.
const ZV_Specification MigrateParms::ATTRIBUTES[] = {
    ZV_VarMigrateParmsStepId,
    ZV_VarMigrateParmsMigrateType,
    ZV_VarMigrateParmsQuorvexJobId,
    ZV_VarMigrateParmsRequestingMachine,
    ZV_VarMigrateParmsMessageOption,
    ZV_VarMigrateParmsFromHostList,
    ZV_VarMigrateParmsToHostList,
    ZV_VarMigrateParmsReservationId,
    ZV_SpecEnd,
};

MigrateParms::MigrateParms(CmdType type) : CmdParms(type), fromHostList(0, 5), toHostList(0, 5) {
    attribute_list = ATTRIBUTES;
}

const char *MigrateParms::migrateTypeName() const {
    switch (migrateType) {
        case MIGRATE_START:
            return "MIGRATE_START";
        case MIGRATE_ABORT:
            return "MIGRATE_ABORT";
        case MIGRATE_RESUME:
            return "MIGRATE_RESUME";
    }
    // Can be reached by received orders, since do_insert takes any integer into migrateType.
    return "UNKNOWN";
}

// The counterpart of do_insert: names and ids go out as strings, the two codes as integers and the
// host lists as string arrays, the same kinds that do_insert checks for.
Element *MigrateParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarMigrateParmsStepId:
            return Element::allocate_string(stepId.c_str());
        case ZV_VarMigrateParmsMigrateType:
            return Element::allocate_int(migrateType);
        case ZV_VarMigrateParmsQuorvexJobId:
            return Element::allocate_string(quorvexJobId.c_str());
        case ZV_VarMigrateParmsRequestingMachine:
            return Element::allocate_string(requestingMachine.c_str());
        case ZV_VarMigrateParmsMessageOption:
            return Element::allocate_int(messageOption);
        case ZV_VarMigrateParmsFromHostList:
            return Element::allocate_array(ZV_StringType, fromHostList);
        case ZV_VarMigrateParmsToHostList:
            return Element::allocate_array(ZV_StringType, toHostList);
        case ZV_VarMigrateParmsReservationId:
            return Element::allocate_string(reservationId.c_str());
        default:
            return CmdParms::fetch(spec);
    }
}

namespace {

// Logs the refusal and returns 0, so that do_insert can pass the result straight on as its own
// failure.
int wrongKind(ZV_Specification spec, const char *kind) {
    dprintfx(DBG_ALWAYS, "%s: %s of a MigrateParms is not %s.\n", dprintf_command(),
             specification_name(spec), kind);
    return 0;
}

}  // namespace

// The switch only picks the destination, setting one of the three pointers according to the
// field's type; the blocks after it then handle all fields of that type alike. An element of the
// wrong kind is refused before the field is touched, so the old value stays.
int MigrateParms::do_insert(ZV_Specification spec, Element *el) {
    string *text = nullptr;
    int *number = nullptr;
    Vector<string> *hosts = nullptr;
    switch (static_cast<int>(spec)) {
        case ZV_VarMigrateParmsStepId:
            text = &stepId;
            break;
        case ZV_VarMigrateParmsQuorvexJobId:
            text = &quorvexJobId;
            break;
        case ZV_VarMigrateParmsRequestingMachine:
            text = &requestingMachine;
            break;
        case ZV_VarMigrateParmsReservationId:
            text = &reservationId;
            break;
        case ZV_VarMigrateParmsMigrateType:
            number = &migrateType;
            break;
        case ZV_VarMigrateParmsMessageOption:
            number = &messageOption;
            break;
        case ZV_VarMigrateParmsFromHostList:
            hosts = &fromHostList;
            break;
        case ZV_VarMigrateParmsToHostList:
            hosts = &toHostList;
            break;
        default:
            return CmdParms::do_insert(spec, el);
    }
    if (text != nullptr) {
        if (el->type() != ZV_StringType) return wrongKind(spec, "a text");
        el->to_string(*text);
        return 1;
    }
    if (number != nullptr) {
        if (el->type() != ZV_IntegerType) return wrongKind(spec, "an integer");
        *number = el->to_int();
        return 1;
    }
    // The array test must come first, because the cast to ArrayElement holds only for an element
    // of that type.
    if (el->type() != ZV_ArrayType || static_cast<ArrayElement *>(el)->item_type() != ZV_StringType)
        return wrongKind(spec, "an array of texts");
    // Emptied first, so that hosts from an earlier insert do not stay beside the new ones. If
    // to_vector then answers 0, the earlier hosts are already gone.
    hosts->clear();
    return el->to_vector(*hosts) != 0;
}
