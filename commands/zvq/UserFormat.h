// The category words of the custom (-f) and raw (-r) listings.
#pragma once

// Bit i of a code selects the column DSP_CAT_JOB_NAME + i.
enum FormatSpecs : int {
    QRY_JOB_NAME = 1 << 0,
    QRY_STEP_NAME = 1 << 1,
    QRY_STEP_ID = 1 << 2,
    QRY_OWNER = 1 << 3,
    QRY_STATUS = 1 << 4,
    QRY_QUEUE_DATE = 1 << 5,
    QRY_DISPATCH_DATE = 1 << 6,
    QRY_START_DATE = 1 << 7,  // no word asks for it
    QRY_COMPLETION_DATE = 1 << 8,
    QRY_HOLD_DATE = 1 << 9,
    QRY_COMPLETION_CODE = 1 << 10,
    QRY_USER_PRIORITY = 1 << 11,
    QRY_VIRT_IM_SIZE = 1 << 12,
    QRY_JOB_TYPE = 1 << 13,
    QRY_NUM_HOSTS_ALLOC = 1 << 14,
    QRY_NUM_USER_WIN_ALLOC = 1 << 15,
    QRY_CLASS = 1 << 16,
    QRY_ZV_GROUP = 1 << 17,
    QRY_UNIX_GROUP = 1 << 18,
    QRY_ACCT_NUM = 1 << 19,
    QRY_HOST_NAME = 1 << 20,
    QRY_RESERVATION_ID = 1 << 21,
    QRY_SCHEDULING_CLUSTER = 1 << 22,
    QRY_SUBMITTING_CLUSTER = 1 << 23,
    QRY_USER_REQUESTED_CLUSTER = 1 << 24,
    QRY_SUBMITTING_USER = 1 << 25,
    QRY_SENDING_CLUSTER = 1 << 26,
    QRY_FAVOREDJOB = 1 << 27,
    QRY_HX_JOB_STATE = 1 << 28,
    QRY_HX_BLOCK_STATE = 1 << 29,
    QRY_HX_BLOCK_NAME = 1 << 30,
    // 2147483648 held in 32 bits: only the sign bit set.
    QRY_HX_BLOCK_SIZE = static_cast<int>(0x80000000u),
};

// The code of a category word (without its '%', compared exactly): 0 and
// the code; -1 and code -1 for an unknown word; -2 and the code when the
// code is already among the count codes so far.
int CheckUserFormat(const char *word, const int *codes, int count, int &code);

// Reads the words from the cursor while each begins with '%', leaving the
// cursor on the first that does not. The code of each word, -1 for an
// unknown one, goes into codes (room for max codes) in order; count is the
// number stored. An unknown word prints 7315-296, a repeated one 7315-293.
// -1 after either, for no word at all, and for more words than room (none
// of them stored); else 0.
int GetUserFormatList(char **&cursor, int *codes, int max, int &count);
