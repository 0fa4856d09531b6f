// The small list, text and message helpers the job queue tool's parts call.
#pragma once

#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

// An empty listing line (17/6 with an empty text).
void NewLine();
// 7315-010, exit 1.
[[noreturn]] void OutOfMemory();
// 7315-176, exit 1.
[[noreturn]] void InternalErrors();
// "<tool>: the <what> is not built yet.", exit 1: a listing or pass whose
// code is not written.
[[noreturn]] void notBuilt(const char *what);

// Null-terminated arrays of C heap texts (released with freeWordList).
// The number of entries; 0 for a null array.
int size_of_list(char **list);
// A new array holding a copy of text; null for a null text.
char **create_new_list(const char *text);
// Appends a copy of text unless text or list is null or list holds an
// equal text.
void add_string_to_list(char ***list, const char *text);

// -1 when a is negative, else the smaller of a and b.
int z_imax(int a, int b);
// The entries joined by single blanks, a new C heap text; null for no
// vector.
char *VectorStringToChar3(const SimpleVector<string> *entries);

// The adapter requirement text of the long listing: the formatted
// requirements joined by ",", cut to 1019 characters followed by "...)"
// when it reaches that length. The text lives in a buffer of this function,
// valid until its next call.
const char *FormatAdapterReqList(const char *const *requirements, int count);
