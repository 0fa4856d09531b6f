// The stand-in formats as strftime's "%c" in the local time zone.
#include "lib/util/NLSTime.h"

char *NLS_Time_r(char buffer[NLS_TIME_LEN], time_t t) {
    struct tm local;
    if (localtime_r(&t, &local) == nullptr || strftime(buffer, NLS_TIME_LEN, "%c", &local) == 0)
        buffer[0] = '\0';
    return buffer;
}
