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

int ZvGetOpt::check_valid_optlist() {
    const char *s = valid_optlist.c_str();
    for (int i = 0; s[i] != '\0'; i++) {
        char c = s[i];
        bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '?';
        if (!letter) {
            dprintfx(DBG_ALWAYS, "%s: The option list \"%s\" is not valid at \"%c\".\n",
                     dprintf_command(), s, c);
            return -1;
        }
        if (s[i + 1] == ':' || s[i + 1] == '^') i++;
    }
    return 0;
}

int ZvGetOpt::kindOf(char c) const {
    const char *s = valid_optlist.c_str();
    for (int i = 0; s[i] != '\0'; i++) {
        char kind = s[i + 1] == ':' || s[i + 1] == '^' ? s[i + 1] : 0;
        if (s[i] == c) return kind != 0 ? kind : 1;
        if (kind != 0) i++;
    }
    return 0;
}

void ZvGetOpt::collectWords() {
    while (arg_index < input_argc && input_argv[arg_index] != nullptr &&
           input_argv[arg_index][0] != '-') {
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
    int kind = kindOf(c);
    if (kind == ':' || kind == '^') {
        concat_arg = 0;
        arg_index++;
        if (kind == ':') {
            if (*rest != '\0') {
                value_text = rest;
                has_value = true;
            } else if (arg_index < input_argc && input_argv[arg_index] != nullptr &&
                       input_argv[arg_index][0] != '-') {
                value_text = input_argv[arg_index++];
                has_value = true;
            }
        } else {
            arglist.clear();
            if (*rest != '\0') arglist.insert(string(rest));
            collectWords();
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
