// The column helpers of the listing tools.
#pragma once

#include "lib/util/String.h"

// One output column. A positive width pads and cuts a field to it, a
// negative one pads but never cuts, 0 prints the field as it is; resizing
// keeps the sign. The heading is looked up in the catalogue by set and
// number, title its default text.
struct DISPLAY_RECORD {
    const char *title;
    int title_set_number;
    int title_msg_number;
    int width;
};

enum AdjustType { LEFT_ADJUSTED = 0, RIGHT_ADJUSTED = 1 };

void set_disp_rec(DISPLAY_RECORD &record, const char *title, int set_number, int msg_number,
                  int width);
// Widens the column to |width| (or the text's length) when that is larger.
void resize_disp_rec(DISPLAY_RECORD &record, int width);
void resize_disp_rec(DISPLAY_RECORD &record, const char *field);
// Appends field to line in the column's width and adjustment.
void print_with_width(string &line, const DISPLAY_RECORD &record, const char *field,
                      AdjustType adjust);
// Sets line to separator repeated |width| times (once for 0 or 1).
void print_separator(string &line, const DISPLAY_RECORD &record, const char *separator);
