#include "commands/cmdutil/ZvGetOpt.h"

#include <cstdlib>
#include <cstring>

#include "lib/fwork/Debug.h"

ZvGetOpt::ZvGetOpt(int argc, char **argv, const char *optlist)
    : input_argc(argc),
      input_argv(argv),
      valid_optlist(optlist),
      current_opt(' '),
      arglist(0, 5),
      concat_arg(0),
      arg_index(1),
      chr_index(1) {
    check_valid_optlist();
}

namespace {

// The length of a letter's argument form at s: 0, 1 (':', '^', '#') or 2
// ('!' and its character).
int formLength(const char *s) {
    if (*s == ':' || *s == '^' || *s == '#') return 1;
    if (*s == '!') return s[1] != '\0' ? 2 : -1;
    return 0;
}

}  // namespace

int ZvGetOpt::check_valid_optlist() {
    const char *s = valid_optlist.c_str();
    for (int i = 0; s[i] != '\0'; i++) {
        char c = s[i];
        bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '?';
        int form = formLength(s + i + 1);
        if (!letter || form < 0) {
            dprintfx(DBG_ALWAYS, "%s: The option list \"%s\" is not valid at \"%c\".\n",
                     dprintf_command(), s, c);
            return -1;
        }
        i += form;
    }
    return 0;
}

int ZvGetOpt::kindOf(char c, char &lead) const {
    const char *s = valid_optlist.c_str();
    lead = 0;
    for (int i = 0; s[i] != '\0'; i++) {
        int form = formLength(s + i + 1);
        if (form < 0) return 0;
        if (s[i] == c) {
            if (form == 2) lead = s[i + 2];
            return form == 0 ? 1 : s[i + 1];
        }
        i += form;
    }
    return 0;
}

void ZvGetOpt::collectWords(char lead) {
    while (arg_index < input_argc && input_argv[arg_index] != nullptr &&
           input_argv[arg_index][0] != '-' && (lead == 0 || input_argv[arg_index][0] == lead)) {
        arglist.insert(string(input_argv[arg_index]));
        arg_index++;
    }
}

int ZvGetOpt::next(char &opt) {
    has_value = false;
    if (arg_index >= input_argc || input_argv[arg_index] == nullptr) return -1;
    const char *word = input_argv[arg_index];
    if (concat_arg == 0) {
        if (word[0] != '-' || word[1] == '\0') {
            // Words that belong to no option.
            arglist.clear();
            if (word[0] == '-') {
                arglist.insert(string(word));
                arg_index++;
            }
            collectWords();
            opt = current_opt = '@';
            return opt;
        }
        chr_index = 1;
    }
    char c = word[chr_index];
    opt = current_opt = c;
    const char *rest = word + chr_index + 1;
    char lead = 0;
    int kind = kindOf(c, lead);
    arglist.clear();
    if (kind == ':' || kind == '^' || kind == '#' || kind == '!') {
        concat_arg = 0;
        arg_index++;
        if (*rest != '\0') {
            arglist.insert(string(rest));
        } else if (kind == '#' && arg_index < input_argc && input_argv[arg_index] != nullptr) {
            // The first word may carry a sign.
            arglist.insert(string(input_argv[arg_index++]));
        } else if (kind == ':' && arg_index < input_argc && input_argv[arg_index] != nullptr &&
                   input_argv[arg_index][0] != '-') {
            arglist.insert(string(input_argv[arg_index++]));
        }
        if (kind != ':') collectWords(lead);
        if ((kind == ':' || kind == '#') && arglist.size() > 0) {
            value_text = arglist[0];
            has_value = true;
        }
        return c;
    }
    // A flag, or a letter the list does not name: the next letter of the
    // same word follows.
    if (*rest != '\0') {
        concat_arg = 1;
        chr_index++;
    } else {
        concat_arg = 0;
        arg_index++;
    }
    return c;
}

char **ZvGetOpt::list() const {
    int n = arglist.size();
    char **words = static_cast<char **>(std::calloc(n + 1, sizeof(char *)));
    if (words == nullptr) return nullptr;
    for (int i = 0; i < n; i++) words[i] = strdup(arglist[i].c_str());
    return words;
}

void ZvGetOpt::freelist(char **&list) {
    if (list == nullptr) return;
    for (char **w = list; *w != nullptr; ++w) std::free(*w);
    std::free(list);
    list = nullptr;
}
