#include "commands/zvq/DispSpecs.h"

DISPLAY_RECORD dispRecs[DSP_LAST_SPEC];

namespace {

struct Column {
    DispSpecs index;
    const char *title;
    int number;
    int width;
};

constexpr int TITLE_SET = 14;

const Column COLUMNS[] = {
    {DSP_STD_STEP_ID, "Id", 760, 24},
    {DSP_STD_OWNER, "Owner", 761, 10},
    {DSP_STD_QUEUE_DATE, "Submitted", 762, 11},
    {DSP_STD_STATUS, "ST", 763, 2},
    {DSP_STD_USER_PRIORITY, "PRI", 764, 3},
    {DSP_STD_CLASS, "Class", 765, 12},
    {DSP_STD_HOST_NAME, "Running On", 766, -11},
    {DSP_PMPT_EVENT, "Event", 830, 5},
    {DSP_PMPT_EVENT_DATE, "Time", 825, 11},
    {DSP_PMPT_PREEMPTOR, "Preemptor", 826, 64},
    {DSP_PMPT_END_DATE, "Preemptor End", 827, 14},
    {DSP_PMPT_STATUS, "ST", 828, 2},
    {DSP_EXT_STEP_ID, "Id", 760, 17},
    {DSP_EXT_OWNER, "Owner", 761, 9},
    {DSP_EXT_QUEUE_DATE, "Submitted", 762, 11},
    {DSP_EXT_STATUS, "ST", 763, 2},
    {DSP_EXT_USER_PRIORITY, "PRI", 764, 3},
    {DSP_EXT_CLASS, "Class", 765, 8},
    {DSP_EXT_HOST_NAME, "Running On", 766, 10},
    {DSP_EXT_JOB_CPU, "Job CPU", 767, 13},
    {DSP_HX_STEP_ID, "Id", 760, 24},
    {DSP_HX_OWNER, "Owner", 761, 10},
    {DSP_HX_QUEUE_DATE, "Submitted", 762, 11},
    {DSP_HX_ZV, "ZV", 768, 2},
    {DSP_HX_JS, "JS", 850, 2},
    {DSP_HX_BS, "BS", 851, 2},
    {DSP_HX_BLOCK, "Block", 771, -16},
    {DSP_HX_SIZE, "Size", 772, -6},
    {DSP_CAT_JOB_NAME, "Job Name", 147, 20},
    {DSP_CAT_STEP_NAME, "Step Name", 148, 20},
    {DSP_CAT_STEP_ID, "Step Id", 149, 24},
    {DSP_CAT_OWNER, "Owner", 150, 11},
    {DSP_CAT_STATUS, "ST", 151, 2},
    {DSP_CAT_QUEUE_DATE, "Queue Date", 152, 11},
    {DSP_CAT_DISPATCH_DATE, "Disp. Date", 153, 11},
    {DSP_CAT_COMPLETION_DATE, "Comp. Date", 154, 11},
    {DSP_CAT_HOLD_DATE, "Hold Until", 155, 11},
    {DSP_CAT_COMPLETION_CODE, "CC", 156, 3},
    {DSP_CAT_USER_PRIORITY, "PRI", 157, 3},
    {DSP_CAT_VIRT_IM_SIZE, "Im.Size", 158, 11},
    {DSP_CAT_JOB_TYPE, "Type", 159, 4},
    {DSP_CAT_NUM_HOSTS_ALLOC, "NM", 160, 4},
    {DSP_CAT_NUM_USER_WIN_ALLOC, "NW", 161, 4},
    {DSP_CAT_CLASS, "Class", 162, 10},
    {DSP_CAT_ZV_GROUP, "ZV Group", 163, 10},
    {DSP_CAT_UNIX_GROUP, "Unix Group", 164, 10},
    {DSP_CAT_ACCT_NUM, "Account", 165, 8},
    {DSP_CAT_HOST_NAME, "Running On", 166, 24},
    {DSP_CAT_RESERVATION_ID, "Reservation ID", 624, 24},
    {DSP_CAT_SCHEDULING_CLUSTER, "Scheduling Cluster", 659, 18},
    {DSP_CAT_SUBMITTING_CLUSTER, "Submitting Cluster", 660, 18},
    {DSP_CAT_USER_REQUESTED_CLUSTER, "User Requested Cluster", 661, 24},
    {DSP_CAT_SUBMITTING_USER, "Submitting User", 664, 18},
    {DSP_CAT_SENDING_CLUSTER, "Sending Cluster", 683, 18},
    {DSP_CAT_FAVOREDJOB, "Favored Job", 773, 11},
    {DSP_CAT_HX_HXJS, "HXJS", 769, 4},
    {DSP_CAT_HX_HXBS, "HXBS", 770, 4},
    {DSP_CAT_HX_BLOCK, "Block", 771, 16},
    {DSP_CAT_HX_SIZE, "Size", 772, -6},
};

}  // namespace

void init_default_disp_recs() {
    // The start date has no category word: its column keeps no title.
    set_disp_rec(dispRecs[DSP_CAT_START_DATE], "", TITLE_SET, -1, 0);
    for (const Column &c : COLUMNS)
        set_disp_rec(dispRecs[c.index], c.title, TITLE_SET, c.number, c.width);
}
