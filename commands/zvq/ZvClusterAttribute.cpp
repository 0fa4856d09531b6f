#include "commands/zvq/ZvClusterAttribute.h"

#include "lib/fwork/Debug.h"
#include "lib/sdo/ContextFactory.h"

int ZvClusterAttribute::route(NetStream &) {
    dprintfx(DBG_ALWAYS, "%s: the stream form of ZvClusterAttribute is not built yet.\n",
             dprintf_command());
    return 0;
}

namespace {
Context *createClusterAttribute() {
    return new ZvClusterAttribute;
}
}  // namespace

void registerClusterAttributeCreator() {
    context_factory().add_context_allocator(ZV_ClusterAttributeType, createClusterAttribute);
}
