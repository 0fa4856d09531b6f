// Bodies: platform/zvapi/util/Operands.cpp.
// Small readers of the keyword values a user writes: a list of operands
// split at one separator, blanks and colons swapped, and a shape written
// "AxBxCxD".
#pragma once

#include <vector>

#include "lib/util/String.h"

// Every run of blanks (spaces and tabs) becomes one colon; leading and
// trailing blanks go.
void space_to_colon(string &text);
// Every colon becomes one blank.
void colon_to_space(string &text);
// Splits text at sep into operands: their number when it is exactly count
// and none is empty, else -1 (operands is then empty).
int get_operands(const string &text, int count, char sep, std::vector<string> &operands);
// Reads integers separated by 'x' or 'X' (each only decimal digits, at most
// nine): their number, with the values in values, or -1 for any other
// text (values is then empty).
int parseDimension(const char *text, std::vector<int> &values);
