/*
 * Builds the usage and help texts from message catalogue fragments and prints them. One helper
 * looks a fragment up, another joins several inside brackets, and put sends the finished string
 * out line by line. The two print functions only print and return, while usage, given a non-zero
 * flag, and extended_usage also end the tool. Both flush the default printer before std::exit,
 * which does not destroy the automatic objects of the functions still running.
 */
#include "commands/zvq/ZvqUsage.h"

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "commands/cmdutil/ToolFrame.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"

namespace {

// A catalogue message by set and number, with the built-in text handed along as its default.
struct Fragment {
    int set;
    int number;
    const char *text;
};

std::string text(const Fragment &f) {
    // With no default printer there is no catalogue to ask, and the built-in text is used.
    Printer *p = Printer::defPrinter();
    return p != nullptr ? p->catalogText(f.set, f.number, f.text) : f.text;
}

// Prints text line by line. Catalogue texts may hold '%' (the category
// words), so they are arguments, never the format; the line breaks are the
// format's, as a printer escapes those an argument brings.
void put(const std::string &text) {
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline is still printed, and a final newline adds no empty line
        // of its own: "a" followed by two newlines prints "a" and one empty line.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        dprintfx(DBG_ALWAYS | DBG_NOHEADER, "%s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

const Fragment OPEN = {1, 43, " ["};
const Fragment CLOSE = {1, 44, " ]"};

// Adds no separators, as each fragment brings its own leading blank: " -R" and " reservationlist"
// give " [ -R reservationlist ]".
std::string entry(std::initializer_list<Fragment> parts) {
    std::string s = text(OPEN);
    for (const Fragment &f : parts) s += text(f);
    return s + text(CLOSE);
}

}  // namespace

void print_usage_text() {
    char head[128];
    // Here the catalogue text is itself the format, so a translation has to keep %1$s as its only
    // conversion. The heading is cut to 127 characters; the options are appended to a std::string
    // and have no such limit.
    std::snprintf(head, sizeof head, text({1, 42, "Usage: %1$s"}).c_str(), MyName);
    std::string line = head;
    line += entry({{1, 49, " -?"}});
    line += entry({{1, 47, " -H"}});
    line += entry({{1, 50, " -v"}});
    line += entry({{1, 68, " -W"}});
    // Nested by hand to show that -d goes with -x: the built-in texts give " [ -x [ -d ] ]".
    line += text(OPEN) + text({1, 51, " -x"}) + entry({{1, 83, " -d"}}) + text(CLOSE);
    line += entry({{1, 52, " -s"}});
    line += entry({{1, 53, " -p"}});
    line += entry({{1, 55, " -l"}});
    line += entry({{1, 90, " -m"}});
    line += entry({{1, 54, " -w"}});
    line += entry({{1, 193, " -X {cluster_list | all}"}});
    line += entry({{1, 56, " -j joblist | joblist"}});
    line += entry({{1, 57, " -u userlist"}});
    line += entry({{1, 58, " -h hostlist"}});
    line += entry({{1, 59, " -c classlist"}});
    line += entry({{1, 98, " -R"}, {44, 5, " reservationlist"}});
    line += entry({{1, 60, " -f category_list"}});
    line += entry({{1, 61, " -r category_list"}});
    line += entry({{1, 82, " -b"}});
    line += entry({{1, 194, " -S <total | user | group | class>"}});
    // The synopsis goes out as a single line unless a catalogue text brings a break of its own.
    put(line + "\n");
}

void print_help_text() {
    print_usage_text();
    // Prints an empty line, the heading and another empty line.
    put(std::string("\n").append(text({1, 62, "Options:"})).append("\n\n"));
    // Per option: its synopsis and description lines, then an empty line.
    const std::initializer_list<Fragment> options[] = {
        {{1, 64, "    -?  Prints the short usage and exits."}},
        {{1, 63, "    -H  Prints the short usage, then this help, and exits."}},
        {{1, 120, "    -v  Prints the version line of the command and exits."}},
        {{1, 69, "    -W  Widens each column of a listing to its longest value."}},
        {{14, 435,
          "    -x  Asks the job-queue daemons instead of the central manager, for more "
          "detail."}},
        {{14, 662, "    -d  With -x, shows the job command file statements of each job."}},
        {{14, 436, "    -s  Explains why each given job step waits."}},
        {{14, 829, "    -p  Shows the preemption history of the given job steps."}},
        {{14, 437, "    -l  Lists each job step in the long form."}},
        {{14, 835, "    -m  Lists each job step in the medium form."}},
        {{14, 812, "    -w  Shows the resource statistics of a running job step."}},
        {{1, 193, " -X {cluster_list | all}"},
         {14, 673, "        Asks the given clusters, or every cluster reachable from this one."}},
        {{1, 56, " -j joblist | joblist"},
         {14, 438,
          "        Lists only the given jobs (host.jobid) and job steps (host.jobid.stepid)."}},
        {{1, 57, " -u userlist"}, {14, 439, "        Lists only the jobs of the given users."}},
        {{1, 58, " -h hostlist"},
         {14, 440, "        Lists only the job steps running on the given hosts."}},
        {{1, 59, " -c classlist"},
         {14, 441, "        Lists only the job steps of the given classes."}},
        {{1, 98, " -R"},
         {44, 5, " reservationlist"},
         {14, 625, "        Lists only the job steps bound to the given reservations."},
         {44, 19, "        The identifiers may be written in their short form."}},
        {{1, 60, " -f category_list"},
         {14, 442,
          "        Lists the given categories, each written after a percent sign: %jn job name, "
          "%sn step name, %id step id, %o owner, %st state, %dq queue date, %dd dispatch date, "
          "%dc completion date, %dh hold date, %cc completion code, %p priority, %is image "
          "size, %jt job type, %nh number of hosts, %nw number of user windows, %c class, %gl "
          "group, %gu Unix group, %a account, %h running on."},
         {14, 626, "        %R reservation id."},
         {14, 676, "        %X scheduling cluster."},
         {14, 677, "        %Xs submitting cluster."},
         {14, 689, "        %Xk cluster the user requested."},
         {14, 678, "        %Xu submitting user."},
         {14, 681, "        %Xf sending cluster."},
         {14, 774, "        %fj favored job."},
         {14, 794, "        %HXJS Halvex job state."},
         {14, 795, "        %HXBS Halvex block state."},
         {14, 796, "        %HXBN Halvex block name."},
         {14, 797, "        %HXCN Halvex block size."}},
        {{1, 61, " -r category_list"},
         {14, 443, "        As -f, without column headings and with the fields separated by '!'."}},
        {{1, 82, " -b"},
         {14, 713, "        Lists the Halvex job and block states of each job step."}},
        {{1, 194, " -S <total | user | group | class>"}},
    };
    // The order of the table is the order of the help, and within an option the fragments print in
    // the order they are listed.
    for (const auto &option : options) {
        std::string lines;
        const Fragment *previous = nullptr;
        for (const Fragment &f : option) {
            // " -R" and " reservationlist" make one synopsis line.
            bool joined = previous != nullptr && previous->set == 1 && previous->number == 98;
            // Each fragment starts a new line except the first and the one after message 98 of set
            // 1. The test goes by number, so renumbering the " -R" fragment without changing it
            // here would split that synopsis in two.
            if (previous != nullptr && !joined) lines += '\n';
            lines += text(f);
            previous = &f;
        }
        // The first newline ends the option's last line, the second makes the empty line before
        // the next option.
        put(lines + "\n\n");
    }
}

void usage(int exit_flag) {
    print_usage_text();
    // With 0 the caller gets control back after the synopsis.
    if (exit_flag != 0) {
        Printer *p = Printer::defPrinter();
        if (p != nullptr) p->flush();
        std::exit(1);
    }
}

void extended_usage() {
    print_help_text();
    Printer *p = Printer::defPrinter();
    if (p != nullptr) p->flush();
    // Asking for help is no error, hence 0 where usage exits 1.
    std::exit(0);
}
