// Whether the calling thread holds the Configuration Lock for read through
// the framework's start-up steps (config to startThreads), so that an ending
// on that thread gives its own hold back and no other.
#pragma once

namespace MasterConfigHold {
void set();
void clear();
bool held();
}  // namespace MasterConfigHold
