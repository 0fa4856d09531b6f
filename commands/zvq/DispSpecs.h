// The column table of the job queue tool's tabular listings.
#pragma once

#include "commands/cmdutil/DisplayRecord.h"

enum DispSpecs : int {
    DSP_STD_STEP_ID,
    DSP_STD_OWNER,
    DSP_STD_QUEUE_DATE,
    DSP_STD_STATUS,
    DSP_STD_USER_PRIORITY,
    DSP_STD_CLASS,
    DSP_STD_HOST_NAME,
    DSP_PMPT_EVENT,
    DSP_PMPT_EVENT_DATE,
    DSP_PMPT_PREEMPTOR,
    DSP_PMPT_END_DATE,
    DSP_PMPT_STATUS,
    DSP_EXT_STEP_ID,
    DSP_EXT_OWNER,
    DSP_EXT_QUEUE_DATE,
    DSP_EXT_STATUS,
    DSP_EXT_USER_PRIORITY,
    DSP_EXT_CLASS,
    DSP_EXT_HOST_NAME,
    DSP_EXT_JOB_CPU,
    DSP_HX_STEP_ID,
    DSP_HX_OWNER,
    DSP_HX_QUEUE_DATE,
    DSP_HX_ZV,
    DSP_HX_JS,
    DSP_HX_BS,
    DSP_HX_BLOCK,
    DSP_HX_SIZE,
    // The custom and raw columns, in the bit order of the category codes.
    DSP_CAT_JOB_NAME,
    DSP_CAT_STEP_NAME,
    DSP_CAT_STEP_ID,
    DSP_CAT_OWNER,
    DSP_CAT_STATUS,
    DSP_CAT_QUEUE_DATE,
    DSP_CAT_DISPATCH_DATE,
    DSP_CAT_START_DATE,
    DSP_CAT_COMPLETION_DATE,
    DSP_CAT_HOLD_DATE,
    DSP_CAT_COMPLETION_CODE,
    DSP_CAT_USER_PRIORITY,
    DSP_CAT_VIRT_IM_SIZE,
    DSP_CAT_JOB_TYPE,
    DSP_CAT_NUM_HOSTS_ALLOC,
    DSP_CAT_NUM_USER_WIN_ALLOC,
    DSP_CAT_CLASS,
    DSP_CAT_ZV_GROUP,
    DSP_CAT_UNIX_GROUP,
    DSP_CAT_ACCT_NUM,
    DSP_CAT_HOST_NAME,
    DSP_CAT_RESERVATION_ID,
    DSP_CAT_SCHEDULING_CLUSTER,
    DSP_CAT_SUBMITTING_CLUSTER,
    DSP_CAT_USER_REQUESTED_CLUSTER,
    DSP_CAT_SUBMITTING_USER,
    DSP_CAT_SENDING_CLUSTER,
    DSP_CAT_FAVOREDJOB,
    DSP_CAT_HX_HXJS,
    DSP_CAT_HX_HXBS,
    DSP_CAT_HX_BLOCK,
    DSP_CAT_HX_SIZE,
    DSP_LAST_SPEC,
};

// The columns; their titles are catalogue messages of set 14. Only the
// tool's one thread reads and widens them.
extern DISPLAY_RECORD dispRecs[DSP_LAST_SPEC];

// Sets every column to its title and first width; each query pass starts
// with it, so a pass that widened the columns (-W) leaves the next as new.
void init_default_disp_recs();
