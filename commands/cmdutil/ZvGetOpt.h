// The tools' option parser. The option string lists letters: a letter
// alone is a flag, followed by ':' it takes one value (the rest of its word,
// else the next word unless that begins with '-'), followed by '^' it takes
// the rest of its word and every following word up to the next one
// beginning with '-'; followed by '#' it takes a list whose first word may
// begin with '+' or '-' (a sign the caller reads, not an option); followed
// by '!' and a character it takes the rest of its word and the following
// words that begin with that character ("f!%" takes "%jn %o"). A run of
// words belonging to no option comes back as '@' with its words in list().
// Letters the string does not name come back too; the caller treats them as
// usage errors. Every tool parses twice: a first parser acts only on its
// informational letters, a second drives its option switch.
#pragma once

#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class ZvGetOpt {
public:
    ZvGetOpt(int argc, char **argv, const char *optlist);

    // The next option letter, also stored in opt; -1 at the end.
    int next(char &opt);
    // The first word of the last ':' or '#' letter; null when none was given.
    const char *value() const { return has_value ? value_text.c_str() : nullptr; }
    // The words of the last '^', '#' or '!' letter or '@' run: a new
    // null-terminated array of new texts, released with freelist.
    char **list() const;
    int listsize() const { return arglist.size(); }
    static void freelist(char **&list);
    // 0 when the option string is well formed: letters, digits or '?' each
    // followed by at most one ':', '^', '#' or '!' with its character; else
    // -1, logged.
    int check_valid_optlist();

private:
    // The kind of a letter in the option string: 0 unknown, 1 flag, ':',
    // '^', '#' or '!' (lead then its character).
    int kindOf(char c, char &lead) const;
    // Collects words from arg_index up to one beginning with '-'; with a
    // lead, only while they begin with it.
    void collectWords(char lead = 0);

    int input_argc;
    char **input_argv;
    string valid_optlist;
    char current_opt;
    SimpleVector<string> arglist;
    int concat_arg;
    int arg_index;
    int chr_index;
    string value_text;
    bool has_value = false;
};
