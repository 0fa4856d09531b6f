// Null-safe wrappers over the C string routines, used everywhere a C text
// may be missing.
#pragma once

#include <cstddef>

// 0 when equal; a null text sorts before every other text and equals null.
int strcmpx(const char *a, const char *b);
int strcasecmpx(const char *a, const char *b);
int strncmpx(const char *a, const char *b, size_t n);
int strncasecmpx(const char *a, const char *b, size_t n);
size_t strlenx(const char *s);
char *strcpyx(char *dst, const char *src);
char *strncpyx(char *dst, const char *src, size_t n);
char *strcatx(char *dst, const char *src);
// A heap copy freed with free(); null for a null text.
char *strdupx(const char *s);
const char *strchrx(const char *s, int c);
const char *strrchrx(const char *s, int c);
// The integer reading of a text, 0 for null or a text that is no number.
int atoix(const char *s);
long long atoi64x(const char *s);
