// The job queue tool's short usage and extended help, assembled from
// catalogue fragments on the default printer.
#pragma once

// The short usage; with a non-zero flag the tool then exits 1.
void usage(int exit_flag);
// The short usage, then the help of every option; exits 0.
[[noreturn]] void extended_usage();
// The text of both, without exiting (what usage and extended_usage print).
void print_usage_text();
void print_help_text();
