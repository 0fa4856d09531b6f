/*
 * Formats listing columns from a record whose signed width says both how wide a field is and
 * whether it may be cut. A tool sets a record up, may widen it to fit its data, and then appends
 * fields to a line or builds a rule under the heading.
 */
#include "commands/cmdutil/DisplayRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/fwork/Debug.h"

void set_disp_rec(DISPLAY_RECORD &record, const char *title, int set_number, int msg_number,
                  int width) {
    record.title = title;
    record.title_set_number = set_number;
    record.title_msg_number = msg_number;
    record.width = width;
}

// Compares magnitudes and puts the old sign back: -5 resized to 8 becomes -8. A width of 0 becomes
// positive, so from then on the column cuts.
void resize_disp_rec(DISPLAY_RECORD &record, int width) {
    int current = std::abs(record.width);
    int wanted = std::abs(width);
    int magnitude = wanted > current ? wanted : current;
    record.width = record.width < 0 ? -magnitude : magnitude;
}

void resize_disp_rec(DISPLAY_RECORD &record, const char *field) {
    resize_disp_rec(record, field == nullptr ? 0 : static_cast<int>(std::strlen(field)));
}

void print_with_width(string &line, const DISPLAY_RECORD &record, const char *field,
                      AdjustType adjust) {
    char format[48] = "%";
    if (adjust == LEFT_ADJUSTED) std::strcat(format, "-");
    char width[32];
    // Left-adjusted, width 8 builds "%-8.8s", where the precision does the cutting; -8 builds
    // "%-8s" and 0 builds "%-s".
    if (record.width > 0)
        std::snprintf(width, sizeof width, "%d.%ds", record.width, record.width);
    else if (record.width < 0)
        std::snprintf(width, sizeof width, "%ds", -record.width);
    else
        std::snprintf(width, sizeof width, "s");
    std::strcat(format, width);
    string piece;
    dprintfToBuf(piece, format, field == nullptr ? "" : field);
    line += piece;
}

void print_separator(string &line, const DISPLAY_RECORD &record, const char *separator) {
    int times = std::abs(record.width);
    line = separator;
    for (int i = 1; i < times; i++) line += separator;
}
