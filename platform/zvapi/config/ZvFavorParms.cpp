// The library's part of the favour parameters: their stream forms.
#include "lib/config/ZvFavorParms.h"

#include "platform/zvapi/config/RecordFields.h"

// Gives the two favour orders, one for users and one for jobs and steps, their stream forms. In
// each class fetch turns a field into an Element and do_insert hands the incoming one to a record
// helper, whose result it returns. The attribute list, fetch and do_insert must name the same
// specifications; others go to CmdParms.
const ZV_Specification ZvFavoruserParms::ATTRIBUTES[] = {
    ZV_VarFavoruserParmsType,
    ZV_VarFavoruserParmsUserlist,
    ZV_SpecEnd,
};

// Inside the initialisers the name type means the parameter, so CmdParms gets the command type
// while the member type starts as FAVOR.
ZvFavoruserParms::ZvFavoruserParms(CmdType type) : CmdParms(type), type(FAVOR), user_list(0, 5) {
    attribute_list = ATTRIBUTES;
}

Element *ZvFavoruserParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarFavoruserParmsType:
            return Element::allocate_int(type);
        case ZV_VarFavoruserParmsUserlist:
            return Element::allocate_array(ZV_StringType, user_list);
        default:
            return CmdParms::fetch(spec);
    }
}

int ZvFavoruserParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarFavoruserParmsType:
            return recordInt(el, type);
        case ZV_VarFavoruserParmsUserlist:
            return recordTexts(el, user_list);
        default:
            return CmdParms::do_insert(spec, el);
    }
}

const ZV_Specification ZvFavorjobParms::ATTRIBUTES[] = {
    ZV_VarFavorjobParmsType,
    ZV_VarFavorjobParmsSteplist,
    ZV_VarFavorjobParmsJoblist,
    ZV_SpecEnd,
};

// The member type starts as FAVOR whatever command type is passed. Both lists start empty, and an
// order may fill either or both.
ZvFavorjobParms::ZvFavorjobParms(CmdType type)
    : CmdParms(type), type(FAVOR), step_list(0, 5), job_list(0, 5) {
    attribute_list = ATTRIBUTES;
}

Element *ZvFavorjobParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarFavorjobParmsType:
            return Element::allocate_int(type);
        case ZV_VarFavorjobParmsSteplist:
            return Element::allocate_array(ZV_StringType, step_list);
        case ZV_VarFavorjobParmsJoblist:
            return Element::allocate_array(ZV_StringType, job_list);
        default:
            return CmdParms::fetch(spec);
    }
}

// Steps and jobs arrive under specifications of their own and stay in separate lists, so a name is
// never moved from one to the other here.
int ZvFavorjobParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarFavorjobParmsType:
            return recordInt(el, type);
        case ZV_VarFavorjobParmsSteplist:
            return recordTexts(el, step_list);
        case ZV_VarFavorjobParmsJoblist:
            return recordTexts(el, job_list);
        default:
            return CmdParms::do_insert(spec, el);
    }
}
