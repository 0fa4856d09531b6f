/*
 * Holds the machine status set as a member and routes fetch and decode of its one specification to
 * it, leaving the others to Context. Once registered, createNew gives the context factory an empty
 * object whose set decode then fills from the stream.
 */
#include "commands/zvq/ZvClusterAttribute.h"

#include "lib/sdo/ContextFactory.h"

namespace {
// ZV_SpecEnd closes the list; a further attribute goes before it.
const ZV_Specification CLUSTER_ATTRIBUTES[] = {ZV_VarClusterAttributeMachines, ZV_SpecEnd};
}  // namespace

ZvClusterAttribute::ZvClusterAttribute() {
    attribute_list = CLUSTER_ATTRIBUTES;
}

Context *ZvClusterAttribute::createNew() {
    return new ZvClusterAttribute;
}

Element *ZvClusterAttribute::fetch(ZV_Specification spec) {
    // The set itself: a context's deallocate leaves it alone.
    if (spec == ZV_VarClusterAttributeMachines) return &_machines;
    return Context::fetch(spec);
}

int ZvClusterAttribute::decode(ZV_Specification spec, NetStream &s) {
    if (spec != ZV_VarClusterAttributeMachines) return Context::decode(spec, s);
    Element *into = &_machines;
    return Element::route_decode(s, into);
}

void registerClusterAttributeCreator() {
    context_factory().add_context_allocator(ZV_ClusterAttributeType, ZvClusterAttribute::createNew);
}
