// The backfill scheduler kind.
#pragma once

#include "cm/Scheduler.h"

class Hard : public Scheduler {};
