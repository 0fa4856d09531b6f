/*
 * Keeps the references that scale-across items hold on a cluster and on a wrapped item, carries
 * the wrapped item over a stream, and tells the context factory how to make the classes. Sending
 * writes the wrapped item's type and then its own fast form; receiving turns that type back into
 * an object through the factory and lets the object read the rest. Registration therefore has to
 * come before the first wrapped item is read.
 */
#include "cm/scaleacross/MetaData.h"

#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/util/CString.h"

namespace {
constexpr const char *TARVEN_LABEL = "MetaData::_tarven";
constexpr const char *WRAPPED_LABEL = "MetaForScheduling::_meta_data";
}  // namespace

void MetaDataBase::setTarven(ZvMCluster *cluster) {
    // The new reference is taken before the old one is given back: setting the same cluster again
    // could otherwise drop its last reference before it is retaken.
    if (cluster != nullptr) cluster->get_ref(TARVEN_LABEL);
    if (_tarven != nullptr) _tarven->rel_ref(TARVEN_LABEL);
    _tarven = cluster;
}

void MetaForSchedulingBase::setMetaData(MetaData *m) {
    // Same order as in setTarven, for the case that m is already the wrapped item.
    if (m != nullptr) m->get_ref(WRAPPED_LABEL);
    if (_meta_data != nullptr) _meta_data->rel_ref(WRAPPED_LABEL);
    _meta_data = m;
}

int MetaForSchedulingBase::routeWrapped(NetStream &s) {
    if (s.is_encode()) {
        // With nothing wrapped, the 0 written here is the whole wrapped part, and the reader stops
        // after it.
        int type = _meta_data != nullptr ? _meta_data->sub_type() : 0;
        if (!s.route(type)) return 0;
        return _meta_data == nullptr || _meta_data->routeFastPath(s);
    }
    int type = 0;
    if (!s.route(type) || type == 0) {
        setMetaData(nullptr);
        return type == 0;
    }
    // The type comes from the peer: only a known one reaches the factory.
    Context *made = strcmpx(type_to_string(type), "UNKNOWN") != 0
                        ? Context::allocate_context(static_cast<ZV_Type>(type))
                        : nullptr;
    // This test has to come before the cast to MetaData: a MetaOrderForScheduling is a MetaData as
    // well and would pass that one.
    if (dynamic_cast<MetaForSchedulingBase *>(made) != nullptr) {
        // Nested wrappers would let a peer drive the reading as deep as it
        // likes.
        dprintfx(DBG_ALWAYS, "%s: A wrapped scale-across item of type %s (%d) is refused.\n",
                 dprintf_command(), type_to_string(type), type);
        // No reference has been taken on the new object yet, so it is deleted directly.
        delete made;
        setMetaData(nullptr);
        return 0;
    }
    // A known type of another kind, such as TaskAllocation, gives null here: the object is
    // deleted, nothing stays wrapped and the call still answers 1.
    MetaData *wrapped = dynamic_cast<MetaData *>(made);
    if (wrapped == nullptr) delete made;
    // The item is held before it reads its own part, so if that read fails it is still freed with
    // its wrapper or by the next setMetaData.
    setMetaData(wrapped);
    return wrapped == nullptr || wrapped->routeFastPath(s);
}

// A class added with ZV_META_CLASS needs an entry here under the type its sub_type() answers,
// because routeWrapped sends that number and the receiver looks the class up by it.
void registerMetaDataClasses() {
    ContextFactory &factory = context_factory();
    factory.add_context_allocator(ZV_MetaResourceAllocationType, MetaResourceAllocation::createNew);
    factory.add_context_allocator(ZV_TaskAllocationType, TaskAllocation::createNew);
    factory.add_context_allocator(ZV_TaskNodeAllocationType, TaskNodeAllocation::createNew);
    factory.add_context_allocator(ZV_MetaDataType, MetaData::createNew);
    factory.add_context_allocator(ZV_MetaOrderType, MetaOrder::createNew);
    factory.add_context_allocator(ZV_MetaResponseType, MetaResponse::createNew);
    factory.add_context_allocator(ZV_MetaOrderForSchedulingType, MetaOrderForScheduling::createNew);
    factory.add_context_allocator(ZV_MetaResponseForSchedulingType,
                                  MetaResponseForScheduling::createNew);
    factory.add_context_allocator(ZV_MetaOrderAssignResourcesType,
                                  MetaOrderAssignResources::createNew);
    factory.add_context_allocator(ZV_MetaOrderUnassignResourcesType,
                                  MetaOrderUnassignResources::createNew);
    factory.add_context_allocator(ZV_MetaOrderStartStepType, MetaOrderStartStep::createNew);
    factory.add_context_allocator(ZV_MetaOrderScheduleMaxSubStepType,
                                  MetaOrderScheduleMaxSubStep::createNew);
    factory.add_context_allocator(ZV_MetaOrderSynchronizeType, MetaOrderSynchronize::createNew);
    factory.add_context_allocator(ZV_MetaOrderUnSynchronizeType, MetaOrderUnSynchronize::createNew);
    factory.add_context_allocator(ZV_MetaOrderSchedulingAidType, MetaOrderSchedulingAid::createNew);
    factory.add_context_allocator(ZV_MetaResponseStepArrivedType,
                                  MetaResponseStepArrived::createNew);
    factory.add_context_allocator(ZV_MetaResponseMaxSubStepType, MetaResponseMaxSubStep::createNew);
    factory.add_context_allocator(ZV_MetaResponseSchedulingAidType,
                                  MetaResponseSchedulingAid::createNew);
    factory.add_context_allocator(ZV_MetaResponseSynchronizeType,
                                  MetaResponseSynchronize::createNew);
}
