#include "lib/thread/Thread.h"

Thread *Thread::getThread() { return nullptr; }
