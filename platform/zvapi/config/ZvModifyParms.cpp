// The library's part of the modification parameters: their stream form.
#include "lib/config/ZvModifyParms.h"

#include "lib/fwork/NetStream.h"
#include "platform/zvapi/config/RecordFields.h"

namespace {

// A copy of a plain value the record keeps; null for a kind it does not take.
Element *copyValue(Element *el) {
    switch (el->type()) {
        case ZV_IntegerType:
            return Element::allocate_int(el->to_int());
        case ZV_Int64Type:
            return Element::allocate_int64(el->to_int64());
        case ZV_StringType: {
            string text;
            el->to_string(text);
            return Element::allocate_string(text.c_str());
        }
        case ZV_ArrayType: {
            ArrayElement *from = static_cast<ArrayElement *>(el);
            // Only arrays of integers are copied; one of any other item type is refused before
            // anything is allocated.
            if (from->item_type() != ZV_IntegerType) return nullptr;
            ArrayElement *to = new ArrayElement(ZV_IntegerType);
            // Each item is made anew, so the copy shares no elements with the array it came from
            // and either can be freed first.
            for (int i = 0; i < from->count(); i++)
                to->append(Element::allocate_int(from->item(i)->to_int()));
            return to;
        }
        default:
            return nullptr;
    }
}

}  // namespace

ZvModifyParms::ZvModifyParms(CmdType type)
    : CmdParms(type), operation_list(0, 5), value_list(0, 5), step_list(0, 5) {}

// The list owns its elements: each is a copy made by addValue, so each is freed here exactly once.
ZvModifyParms::~ZvModifyParms() {
    for (int i = 0; i < value_list.size(); i++) value_list[i]->deallocate();
}

// Stores a copy, so the caller's element stays the caller's. Returns 0 with the list unchanged
// when the kind is not one copyValue takes.
int ZvModifyParms::addValue(Element *el) {
    Element *copy = copyValue(el);
    if (copy == nullptr) return 0;
    value_list.insert(copy);
    return 1;
}

// Writes the base part, the operations, the values and then the step list, stopping with 0 at the
// first failure.
int ZvModifyParms::encode(NetStream &s) {
    if (!CmdParms::encode(s) || !route_variable(s, ZV_VarModifyParmsOperations)) return 0;
    for (int i = 0; i < value_list.size(); i++) {
        // The id is repeated before each value, so two values travel as id, value, id, value. On
        // the receiving side each pair is one do_insert call that appends one value.
        int id = ZV_VarModifyParmsValue;
        if (!s.route(id) || !Element::route(s, value_list[i])) return 0;
    }
    return route_variable(s, ZV_VarModifyParmsSteplist);
}

// Builds a new element for the operations or the step list. The values are not served here,
// because one id stands for many of them; encode writes them directly.
Element *ZvModifyParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarModifyParmsOperations: {
            ArrayElement *ops = new ArrayElement(ZV_IntegerType);
            for (int i = 0; i < operation_list.size(); i++)
                ops->append(Element::allocate_int(operation_list[i]));
            return ops;
        }
        case ZV_VarModifyParmsSteplist:
            return Element::allocate_array(ZV_StringType, step_list);
        default:
            return CmdParms::fetch(spec);
    }
}

int ZvModifyParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarModifyParmsOperations: {
            // The array type is tested first because the item type can only be asked of an
            // ArrayElement.
            if (el->type() != ZV_ArrayType ||
                static_cast<ArrayElement *>(el)->item_type() != ZV_IntegerType)
                return 0;
            ArrayElement *ops = static_cast<ArrayElement *>(el);
            // A new operations array replaces the old one, whereas each received value is added to
            // those already held: receiving {3, 7} and then {5} leaves only 5.
            operation_list.clear();
            for (int i = 0; i < ops->count(); i++) operation_list.insert(ops->item(i)->to_int());
            return 1;
        }
        case ZV_VarModifyParmsValue:
            return addValue(el);
        case ZV_VarModifyParmsSteplist:
            return recordTexts(el, step_list);
        default:
            return CmdParms::do_insert(spec, el);
    }
}
