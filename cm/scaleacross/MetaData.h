// The records of scale-across scheduling that travel in context lists: the
// orders and responses between central managers (MetaData and its kinds),
// a step's cluster shares (MetaResourceAllocation) and their task
// allocations. No received item merges with one a list holds already, and
// every item is written. registerMetaDataClasses gives the context factory
// each class's createNew, so that a received item is made by its class.
// The fast forms are in docs/wire-protocol.md ("Scale-across lists").
#pragma once

#include "lib/fwork/NetStream.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/String.h"

class ZvMCluster;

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
// for the whole dispatch cycle, and the cluster it came from. Its fast form
// is the step id (a string); the kinds that carry more add their own after
// it. The cluster is not sent: the receiver sets it on the item it queues.
class MetaDataBase : public Context {
public:
    MetaDataBase() = default;
    ~MetaDataBase() override { setTarven(nullptr); }
    MetaDataBase(const MetaDataBase &) = delete;
    MetaDataBase &operator=(const MetaDataBase &) = delete;

    const string &stepId() const { return _step_id; }
    void setStepId(const string &id) { _step_id = id; }
    ZvMCluster *tarven() const { return _tarven; }
    // Holds one reference on the cluster it is given, none on null.
    void setTarven(ZvMCluster *cluster);
    int routeFastPath(NetStream &s) override { return s.route(_step_id); }

protected:
    string _step_id;
    ZvMCluster *_tarven = nullptr;  // referenced
};

ZV_META_CLASS(MetaData, MetaDataBase, ZV_MetaDataType);
ZV_META_CLASS(MetaOrder, MetaData, ZV_MetaOrderType);
ZV_META_CLASS(MetaResponse, MetaData, ZV_MetaResponseType);

// An order or response for one step's scheduling exchange, wrapped in an
// item that names the step. Its fast form follows the step id with the
// wrapped item's object type (0 when nothing is wrapped) and that item's
// own fast form. A received type that makes no order or response leaves
// nothing wrapped; a wrapper inside a wrapper is refused, as none is ever
// built.
class MetaForSchedulingBase {
public:
    MetaForSchedulingBase() = default;
    virtual ~MetaForSchedulingBase() { setMetaData(nullptr); }
    MetaForSchedulingBase(const MetaForSchedulingBase &) = delete;
    MetaForSchedulingBase &operator=(const MetaForSchedulingBase &) = delete;

    // The wrapped item without a reference for the caller, or null.
    MetaData *getMetaData() const { return _meta_data; }
    // Holds one reference on the item it is given, none on null.
    void setMetaData(MetaData *m);

protected:
    // The part after the step id.
    int routeWrapped(NetStream &s);

    MetaData *_meta_data = nullptr;  // referenced
};

template <class Base>
class MetaForScheduling : public Base, public MetaForSchedulingBase {
public:
    int routeFastPath(NetStream &s) override { return Base::routeFastPath(s) && routeWrapped(s); }
};

ZV_META_CLASS(MetaOrderForScheduling, MetaForScheduling<MetaOrder>, ZV_MetaOrderForSchedulingType);
ZV_META_CLASS(MetaResponseForScheduling, MetaForScheduling<MetaResponse>,
              ZV_MetaResponseForSchedulingType);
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

// Registers every class above with the context factory; the central manager
// calls it once at start-up.
void registerMetaDataClasses();
