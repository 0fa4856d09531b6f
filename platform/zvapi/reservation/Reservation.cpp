// The library's construction, destruction and stream form of a reservation.
// Every value travels as its own ZV_VarReservation attribute; a received
// value of the wrong
// kind or outside its enumeration is refused, which fails the read.
#include "lib/reservation/Reservation.h"

#include "lib/fwork/Debug.h"
#include "lib/reservation/HxBlockRefs.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/sdo/ZV_Specification.h"

namespace {

// In this order on the wire; the resource names come before their amounts.
const ZV_Specification RESERVATION_ATTRIBUTES[] = {
    ZV_VarReservationID,
    ZV_VarReservationStatus,
    ZV_VarReservationStateFlag,
    ZV_VarReservationMode,
    ZV_VarReservationDuration,
    ZV_VarReservationExpiration,
    ZV_VarReservationActualStartTime,
    ZV_VarReservationActualEndTime,
    ZV_VarReservationOccurrenceID,
    ZV_VarReservationUpdateCount,
    ZV_VarReservationModificationTime,
    ZV_VarReservationLastModifiedBy,
    ZV_VarReservationNotificationProgram,
    ZV_VarReservationNotificationProgramArgs,
    ZV_VarReservationContainerJobStepId,
    ZV_VarReservationFlexibleUserNumNodes,
    ZV_VarReservationFlexibleUserHostList,
    ZV_VarReservationFlexibleUserJCF,
    ZV_VarReservationFlexibleUserHostFile,
    ZV_VarReservationFlexibleUserFloatingResList,
    ZV_VarReservationFlexibleUserSelectionMethod,
    ZV_VarReservationAlternateResourceTimes,
    ZV_VarReservationAlternateNodes,
    ZV_VarReservationResourceNames,
    ZV_VarReservationResourceAmounts,
    ZV_VarReservationScheddHost,
    ZV_VarReservationStartTime,
    ZV_VarReservationSetupTime,
    ZV_VarReservationType,
    ZV_VarReservationMachines,
    ZV_VarReservationHistoryPendingOccurrences,
    ZV_SpecEnd,
};

// Widens each time to 64 bits, so the wire form does not depend on the size of time_t. The caller
// gets a new array and must release it.
Element *int64Array(const SimpleVector<time_t> &values) {
    ArrayElement *array = new ArrayElement(ZV_Int64Type);
    for (int i = 0; i < values.size(); i++) array->append(Element::allocate_int64(values[i]));
    return array;
}

// The kind is checked before out is touched, so a refused element leaves the field it was meant
// for as it was.
bool textOf(Element *el, string &out) {
    if (el->type() != ZV_StringType) return false;
    el->to_string(out);
    return true;
}

bool intOf(Element *el, int &out) {
    if (el->type() != ZV_IntegerType) return false;
    out = el->to_int();
    return true;
}

// Both bounds are inclusive. The value goes through a local, so out changes only when the number
// is accepted, and callers can pass a member directly.
bool intInRange(Element *el, int low, int high, int &out) {
    int v = 0;
    if (!intOf(el, v) || v < low || v > high) return false;
    out = v;
    return true;
}

// A time travels as a 64-bit integer; a 32-bit one is taken too.
bool isInteger(Element *el) {
    return el->type() == ZV_Int64Type || el->type() == ZV_IntegerType;
}

bool timeOf(Element *el, time_t &out) {
    if (!isInteger(el)) return false;
    out = static_cast<time_t>(el->to_int64());
    return true;
}

// Gives null unless el is an array whose declared item type is item_type. The test looks at the
// declared type and not at the items, so an empty array of another item type is refused too.
ArrayElement *arrayOf(Element *el, ZV_Type item_type) {
    ArrayElement *array = el->type() == ZV_ArrayType ? dynamic_cast<ArrayElement *>(el) : nullptr;
    return array != nullptr && array->item_type() == item_type ? array : nullptr;
}

bool textsOf(Element *el, Vector<string> &out) {
    ArrayElement *array = arrayOf(el, ZV_StringType);
    return array != nullptr && array->to_vector(out);
}

// Takes arrays of either integer width, as timeOf does for a single value, and widens every item
// to 64 bits. out is cleared only once the array is accepted, so a refused element leaves its old
// contents.
bool integersOf(Element *el, SimpleVector<int64_t> &out) {
    ArrayElement *array = arrayOf(el, ZV_Int64Type);
    if (array == nullptr) array = arrayOf(el, ZV_IntegerType);
    if (array == nullptr) return false;
    out.clear();
    for (int i = 0; i < array->count(); i++) out.insert(array->item(i)->to_int64());
    return true;
}

}  // namespace

// attribute_list is what Context::encode walks to decide which attributes to send and in which
// order. It points at a constant array with static storage, so it needs no release, and the walk
// ends at ZV_SpecEnd, which must stay last in the array.
Reservation::Reservation() : reservation_lock(1, 0, Semaphore::SEM_DEFAULT) {
    attribute_list = RESERVATION_ATTRIBUTES;
}

// Delegating to the default constructor sets up the lock and the attribute list before the id is
// stored.
Reservation::Reservation(const string &id) : Reservation() {
    reservation_id = id;
}

// Gives back the references held on the first occurrence, the main block and the alternate blocks.
// A reservation that holds any block needs rel_ref installed in hx_block_refs() when it is
// destroyed, or hx_block_rel_ref ends in ZVEXCEPT; null blocks are skipped and need nothing.
Reservation::~Reservation() {
    const char *label = __PRETTY_FUNCTION__;
    if (first_occurrence != nullptr) first_occurrence->rel_ref(label);
    if (hx_block != nullptr) hx_block_rel_ref(hx_block, label);
    for (int i = 0; i < alternate_hx_blocks.size(); i++)
        if (alternate_hx_blocks[i] != nullptr) hx_block_rel_ref(alternate_hx_blocks[i], label);
}

// Builds a new element for each request, which the caller must release; Context::route_variable
// does so with deallocate once it is written. The kind chosen for an attribute here must be one
// that do_insert accepts for the same attribute, or the receiver refuses it. An attribute added to
// this class needs a case in both methods and an entry in RESERVATION_ATTRIBUTES to be sent.
Element *Reservation::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarReservationID:
            return Element::allocate_string(reservation_id.c_str());
        case ZV_VarReservationStatus:
            return Element::allocate_int(status);
        case ZV_VarReservationStateFlag:
            return Element::allocate_int(res_state_flag);
        case ZV_VarReservationMode:
            return Element::allocate_int(mode);
        case ZV_VarReservationDuration:
            return Element::allocate_int(duration);
        case ZV_VarReservationExpiration:
            return Element::allocate_int64(expiration);
        case ZV_VarReservationActualStartTime:
            return Element::allocate_int64(actual_start_time);
        case ZV_VarReservationActualEndTime:
            return Element::allocate_int64(actual_end_time);
        case ZV_VarReservationOccurrenceID:
            return Element::allocate_int(occurrence_id);
        case ZV_VarReservationUpdateCount:
            return Element::allocate_int(update_count);
        case ZV_VarReservationModificationTime:
            return Element::allocate_int64(modification_time);
        case ZV_VarReservationLastModifiedBy:
            return Element::allocate_string(last_modified_by.c_str());
        case ZV_VarReservationNotificationProgram:
            return Element::allocate_string(notification_program.c_str());
        case ZV_VarReservationNotificationProgramArgs:
            return Element::allocate_string(notification_program_args.c_str());
        case ZV_VarReservationContainerJobStepId:
            return Element::allocate_string(container_job_step_id.c_str());
        case ZV_VarReservationFlexibleUserNumNodes:
            return Element::allocate_int(flexible_num_nodes);
        case ZV_VarReservationFlexibleUserHostList:
            return Element::allocate_array(ZV_StringType, flexible_host_list);
        case ZV_VarReservationFlexibleUserJCF:
            return Element::allocate_string(flexible_jcf.c_str());
        case ZV_VarReservationFlexibleUserHostFile:
            return Element::allocate_string(flexible_host_file.c_str());
        case ZV_VarReservationFlexibleUserFloatingResList:
            return Element::allocate_string(flexible_floating_res_list.c_str());
        case ZV_VarReservationFlexibleUserSelectionMethod:
            return Element::allocate_int(flexible_selection_method);
        case ZV_VarReservationAlternateResourceTimes:
            return int64Array(alternate_times);
        // An array of text arrays, one for each alternate. An alternate without nodes still adds
        // an empty inner array, so the later ones keep their positions.
        case ZV_VarReservationAlternateNodes: {
            ArrayElement *lists = new ArrayElement(ZV_ArrayType);
            for (int i = 0; i < alternate_nodes.size(); i++)
                lists->append(Element::allocate_array(ZV_StringType, alternate_nodes[i]));
            return lists;
        }
        // Names and amounts travel as two parallel arrays. Both cases walk resources by the same
        // index, so the amount at position i belongs to the name at position i, provided the list
        // does not change between the two fetches.
        case ZV_VarReservationResourceNames: {
            ArrayElement *names = new ArrayElement(ZV_StringType);
            for (int i = 0; i < resources.resourceCount(); i++)
                names->append(Element::allocate_string(resources.resourceAt(i)->name()));
            return names;
        }
        case ZV_VarReservationResourceAmounts: {
            ArrayElement *amounts = new ArrayElement(ZV_Int64Type);
            for (int i = 0; i < resources.resourceCount(); i++)
                amounts->append(Element::allocate_int64(resources.resourceAt(i)->initial));
            return amounts;
        }
        case ZV_VarReservationScheddHost:
            return Element::allocate_string(schedd_host.c_str());
        case ZV_VarReservationStartTime:
            return Element::allocate_int64(start_time);
        case ZV_VarReservationSetupTime:
            return Element::allocate_int(setup_time);
        case ZV_VarReservationType:
            return Element::allocate_int(reservation_type);
        case ZV_VarReservationMachines:
            return Element::allocate_array(ZV_StringType, machine_names);
        // These numbers go out as 32-bit items, unlike the times and amounts, and do_insert
        // accepts only that item type for them.
        case ZV_VarReservationHistoryPendingOccurrences: {
            ArrayElement *numbers = new ArrayElement(ZV_IntegerType);
            for (int i = 0; i < history_pending_occurrences.size(); i++)
                numbers->append(Element::allocate_int(history_pending_occurrences[i]));
            return numbers;
        }
        default:
            return Context::fetch(spec);
    }
}

// Stores one received value. Each case checks the kind, and where needed the range, and records
// the outcome in ok, which becomes the result 1 or 0. Attributes are stored one at a time, so
// those accepted before a refusal stay in the object.
int Reservation::do_insert(ZV_Specification spec, Element *el) {
    bool ok = false;
    int v = 0;
    switch (static_cast<int>(spec)) {
        case ZV_VarReservationID:
            ok = textOf(el, reservation_id);
            break;
        case ZV_VarReservationStatus:
            // The single = is meant: it records the outcome in ok and tests it. The number is read
            // into v because an enumeration member cannot be bound to the int reference, and the
            // cast follows only after the range check.
            if ((ok = intInRange(el, RESERVATION_WAITING, RESERVATION_COMPLETE, v)))
                status = static_cast<reservation_state_code>(v);
            break;
        case ZV_VarReservationStateFlag:
            if ((ok = intInRange(el, RESERVATION_WAITING, RESERVATION_COMPLETE, v)))
                res_state_flag = static_cast<reservation_state_code>(v);
            break;
        case ZV_VarReservationMode:
            // The bounds run from no flag at all to the value with all four flags set, so a new
            // mode flag has to be added to this expression as well.
            ok = intInRange(el, 0,
                            RESERVATION_SHARED | RESERVATION_REMOVE_ON_IDLE |
                                RESERVATION_BIND_FIRM | RESERVATION_BIND_SOFT,
                            mode);
            break;
        case ZV_VarReservationDuration:
            ok = intOf(el, duration);
            break;
        case ZV_VarReservationExpiration:
            ok = timeOf(el, expiration);
            break;
        case ZV_VarReservationActualStartTime:
            ok = timeOf(el, actual_start_time);
            break;
        case ZV_VarReservationActualEndTime:
            ok = timeOf(el, actual_end_time);
            break;
        case ZV_VarReservationOccurrenceID:
            ok = intOf(el, occurrence_id);
            break;
        case ZV_VarReservationUpdateCount:
            ok = intOf(el, update_count);
            break;
        case ZV_VarReservationModificationTime:
            ok = timeOf(el, modification_time);
            break;
        case ZV_VarReservationLastModifiedBy:
            ok = textOf(el, last_modified_by);
            break;
        case ZV_VarReservationNotificationProgram:
            ok = textOf(el, notification_program);
            break;
        case ZV_VarReservationNotificationProgramArgs:
            ok = textOf(el, notification_program_args);
            break;
        case ZV_VarReservationContainerJobStepId:
            ok = textOf(el, container_job_step_id);
            break;
        case ZV_VarReservationFlexibleUserNumNodes:
            ok = intOf(el, flexible_num_nodes);
            break;
        case ZV_VarReservationFlexibleUserHostList:
            ok = textsOf(el, flexible_host_list);
            break;
        case ZV_VarReservationFlexibleUserJCF:
            ok = textOf(el, flexible_jcf);
            break;
        case ZV_VarReservationFlexibleUserHostFile:
            ok = textOf(el, flexible_host_file);
            break;
        case ZV_VarReservationFlexibleUserFloatingResList:
            ok = textOf(el, flexible_floating_res_list);
            break;
        case ZV_VarReservationFlexibleUserSelectionMethod:
            // The two bounds are the first and last accepted methods by number, so a method added
            // outside them is refused until the range is widened.
            if ((ok = intInRange(el, RESERVATION_START_TIME, RESERVATION_FLOATING_RESOURCE, v)))
                flexible_selection_method = static_cast<ZV_reservation_data>(v);
            break;
        case ZV_VarReservationAlternateResourceTimes: {
            SimpleVector<int64_t> times;
            // The times are read as 64-bit integers first and converted to time_t while copying.
            // The old list is cleared only after the whole array was accepted.
            if ((ok = integersOf(el, times))) {
                alternate_times.clear();
                for (int i = 0; i < times.size(); i++) alternate_times.insert(times[i]);
            }
            break;
        }
        case ZV_VarReservationAlternateNodes: {
            ArrayElement *lists = arrayOf(el, ZV_ArrayType);
            // The lists are gathered in a local vector, so one bad inner list refuses the
            // attribute and leaves alternate_nodes unchanged.
            SimpleVector<Vector<string>> received;
            ok = lists != nullptr;
            // Testing ok first keeps a null lists from being used and stops at the first inner
            // element that is not a text array.
            for (int i = 0; ok && i < lists->count(); i++) {
                Vector<string> nodes;
                if ((ok = textsOf(lists->item(i), nodes))) received.insert(nodes);
            }
            if (ok) alternate_nodes = received;
            break;
        }
        case ZV_VarReservationResourceNames: {
            Vector<string> names;
            if ((ok = textsOf(el, names))) {
                // The names replace the whole resource list, each with amount 0 until the amounts
                // arrive. The clear comes before the count check below, so a refusal there leaves
                // the new list in place and not the old one.
                resources.clear();
                for (int i = 0; i < names.size(); i++) resources.addResource(names[i], 0);
                // A name twice would leave its amounts without a resource.
                ok = resources.resourceCount() == names.size();
            }
            break;
        }
        case ZV_VarReservationResourceAmounts: {
            SimpleVector<int64_t> amounts;
            // Amounts are matched to resources by position alone, so the names must have been
            // inserted before them. The counts are compared before anything is written: three
            // amounts for two resources are refused and both resources keep their values, while an
            // empty array is accepted when there are no resources.
            ok = integersOf(el, amounts) && amounts.size() == resources.resourceCount();
            for (int i = 0; ok && i < amounts.size(); i++)
                resources.resourceAt(i)->initial = amounts[i];
            break;
        }
        case ZV_VarReservationScheddHost:
            ok = textOf(el, schedd_host);
            break;
        case ZV_VarReservationStartTime:
            ok = timeOf(el, start_time);
            break;
        case ZV_VarReservationSetupTime:
            // The upper bound is the largest 32-bit int, so in effect only negative setup times
            // are refused.
            ok = intInRange(el, 0, 0x7fffffff, setup_time);
            break;
        case ZV_VarReservationType:
            // One-time, recurring or flexible.
            ok = intInRange(el, 0, 2, reservation_type);
            break;
        case ZV_VarReservationMachines:
            ok = textsOf(el, machine_names);
            break;
        case ZV_VarReservationHistoryPendingOccurrences: {
            // arrayOf is used instead of integersOf, so an array of 64-bit items is refused here
            // and each item fits the int it is stored in.
            ArrayElement *numbers = arrayOf(el, ZV_IntegerType);
            ok = numbers != nullptr;
            if (ok) {
                history_pending_occurrences.clear();
                for (int i = 0; i < numbers->count(); i++)
                    history_pending_occurrences.insert(numbers->item(i)->to_int());
            }
            break;
        }
        // An attribute this class does not know goes to the base class and returns at once,
        // without the overlapChanged call below, since no field here has changed.
        default:
            return Context::do_insert(spec, el);
    }
    // Whatever the value, read or refused in part.
    overlapChanged();
    // The id is the first attribute on the wire, so it is normally already known when a later
    // value is refused and the message can name the reservation.
    if (!ok)
        dprintfx(DBG_ALWAYS, "%s: Reservation %s: refusing the value received for attribute %d.\n",
                 dprintf_command(), reservation_id.c_str(), static_cast<int>(spec));
    return ok ? 1 : 0;
}
