// The utilities every command-line tool shares.
#pragma once

#include "commands/cmdutil/CmFile.h"
#include "commands/cmdutil/Collectors.h"
#include "commands/cmdutil/DisplayRecord.h"
#include "commands/cmdutil/QueryLevel.h"
#include "commands/cmdutil/ToolFrame.h"
#include "commands/cmdutil/ZvGetOpt.h"
#include "lib/api/ProcId.h"
