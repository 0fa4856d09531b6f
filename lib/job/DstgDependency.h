// A step's data-staging dependency text: the identifiers of the steps of
// its job that it still waits for, separated by blanks. An identifier is
// matched as a whole word, so that one that begins a longer identifier
// ("h.1.0" in "h.1.01") is told apart from it.
#pragma once

#include "lib/util/String.h"

namespace dstg {

// Whether the text holds nothing but blanks (spaces, tabs, line breaks).
bool blank(const string &text);
// Whether id is one of the text's words.
bool namesStep(const string &text, const char *id);
// The text's words other than id, in order, one blank between two.
string withoutStep(const string &text, const char *id);

}  // namespace dstg
