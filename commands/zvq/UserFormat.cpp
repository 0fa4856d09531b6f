#include "commands/zvq/UserFormat.h"

#include <cstring>

#include "commands/cmdutil/ToolFrame.h"
#include "lib/fwork/Debug.h"

namespace {

struct Category {
    const char *word;
    int code;
};

const Category CATEGORIES[] = {
    {"jn", QRY_JOB_NAME},
    {"sn", QRY_STEP_NAME},
    {"id", QRY_STEP_ID},
    {"o", QRY_OWNER},
    {"st", QRY_STATUS},
    {"dq", QRY_QUEUE_DATE},
    {"dd", QRY_DISPATCH_DATE},
    {"dc", QRY_COMPLETION_DATE},
    {"dh", QRY_HOLD_DATE},
    {"cc", QRY_COMPLETION_CODE},
    {"p", QRY_USER_PRIORITY},
    {"is", QRY_VIRT_IM_SIZE},
    {"jt", QRY_JOB_TYPE},
    {"nh", QRY_NUM_HOSTS_ALLOC},
    {"nw", QRY_NUM_USER_WIN_ALLOC},
    {"c", QRY_CLASS},
    {"gl", QRY_ZV_GROUP},
    {"gu", QRY_UNIX_GROUP},
    {"a", QRY_ACCT_NUM},
    {"h", QRY_HOST_NAME},
    {"R", QRY_RESERVATION_ID},
    {"X", QRY_SCHEDULING_CLUSTER},
    {"Xs", QRY_SUBMITTING_CLUSTER},
    {"Xk", QRY_USER_REQUESTED_CLUSTER},
    {"Xu", QRY_SUBMITTING_USER},
    {"Xf", QRY_SENDING_CLUSTER},
    {"fj", QRY_FAVOREDJOB},
    {"HXJS", QRY_HX_JOB_STATE},
    {"HXBS", QRY_HX_BLOCK_STATE},
    {"HXBN", QRY_HX_BLOCK_NAME},
    {"HXCN", QRY_HX_BLOCK_SIZE},
};

bool categoryWord(const char *word) {
    return word != nullptr && word[0] == '%';
}

}  // namespace

int CheckUserFormat(const char *word, const int *codes, int count, int &code) {
    code = -1;
    for (const Category &c : CATEGORIES) {
        if (std::strcmp(word, c.word) != 0) continue;
        code = c.code;
        for (int i = 0; i < count; i++)
            if (codes[i] == code) return -2;
        return 0;
    }
    return -1;
}

int GetUserFormatList(char **&cursor, int *codes, int max, int &count) {
    count = 0;
    int words = 0;
    while (cursor != nullptr && categoryWord(cursor[words])) words++;
    if (words == 0) return -1;
    // Counted first: a list longer than the room is refused whole.
    if (words > max) {
        cursor += words;
        return -1;
    }
    int result = 0;
    for (; categoryWord(*cursor); ++cursor) {
        int code = -1;
        int found = CheckUserFormat(*cursor + 1, codes, count, code);
        codes[count++] = code;
        if (found == -1) {
            dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 17, 89,
                     "%1$s: 7315-296 An invalid category associated with -f or -r option has "
                     "been specified.\n",
                     MyName);
            result = -1;
        } else if (found == -2) {
            dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 17, 86,
                     "%1$s: 7315-293 A duplicate category associated with -f or -r option has "
                     "been specified.\n",
                     MyName);
            result = -1;
        }
    }
    return result;
}
