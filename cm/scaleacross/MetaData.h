// The records of scale-across scheduling that travel in context lists: the
// orders and responses between central managers (MetaData and its kinds),
// a step's cluster shares (MetaResourceAllocation) and their task
// allocations. No received item merges with one a list holds already, and
// every item is written. The process object registers each class's
// createNew with the context factory, so that a received item is made by
// its class.
#pragma once

#include "lib/fwork/NetStream.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/String.h"

#define ZV_META_CLASS(name, base, type)                          \
    class name : public base {                                   \
    public:                                                      \
        ZV_Type sub_type() override { return type; }             \
        const char *type_name() const override { return #name; } \
        static Context *createNew() { return new name; }         \
        Element *key() { return Element::allocate_int(0); }      \
        int matches(Element *) { return 0; }                     \
        int enableRoute() { return 1; }                          \
    }

ZV_META_CLASS(MetaResourceAllocation, Context, ZV_MetaResourceAllocationType);
ZV_META_CLASS(TaskAllocation, Context, ZV_TaskAllocationType);
ZV_META_CLASS(TaskNodeAllocation, TaskAllocation, ZV_TaskNodeAllocationType);
// The base of the orders and responses: the step an item is about, empty
// for the whole dispatch cycle. Its fast form is the step id (a string);
// the kinds that carry more add their own after it.
class MetaDataBase : public Context {
public:
    const string &stepId() const { return _step_id; }
    void setStepId(const string &id) { _step_id = id; }
    int routeFastPath(NetStream &s) override { return s.route(_step_id); }

protected:
    string _step_id;
};

ZV_META_CLASS(MetaData, MetaDataBase, ZV_MetaDataType);
ZV_META_CLASS(MetaOrder, MetaData, ZV_MetaOrderType);
ZV_META_CLASS(MetaResponse, MetaData, ZV_MetaResponseType);
ZV_META_CLASS(MetaOrderForScheduling, MetaOrder, ZV_MetaOrderForSchedulingType);
ZV_META_CLASS(MetaResponseForScheduling, MetaResponse, ZV_MetaResponseForSchedulingType);
ZV_META_CLASS(MetaOrderAssignResources, MetaOrder, ZV_MetaOrderAssignResourcesType);
ZV_META_CLASS(MetaOrderUnassignResources, MetaOrder, ZV_MetaOrderUnassignResourcesType);
ZV_META_CLASS(MetaOrderStartStep, MetaOrder, ZV_MetaOrderStartStepType);
ZV_META_CLASS(MetaOrderScheduleMaxSubStep, MetaOrder, ZV_MetaOrderScheduleMaxSubStepType);
ZV_META_CLASS(MetaOrderSynchronize, MetaOrder, ZV_MetaOrderSynchronizeType);
ZV_META_CLASS(MetaOrderUnSynchronize, MetaOrder, ZV_MetaOrderUnSynchronizeType);
ZV_META_CLASS(MetaOrderSchedulingAid, MetaOrder, ZV_MetaOrderSchedulingAidType);
ZV_META_CLASS(MetaResponseStepArrived, MetaResponse, ZV_MetaResponseStepArrivedType);
ZV_META_CLASS(MetaResponseMaxSubStep, MetaResponse, ZV_MetaResponseMaxSubStepType);
ZV_META_CLASS(MetaResponseSchedulingAid, MetaResponse, ZV_MetaResponseSchedulingAidType);
ZV_META_CLASS(MetaResponseSynchronize, MetaResponse, ZV_MetaResponseSynchronizeType);

#undef ZV_META_CLASS
