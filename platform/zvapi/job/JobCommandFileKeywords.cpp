// The keywords of a job command file, each with what it sets and its
// bounds. docs/job-command-file.md lists them; keep the two alike.
#include "platform/zvapi/job/JobCommandFileKeywords.h"

#include <strings.h>

#include <climits>

#include "lib/job/ConsumableStatement.h"
#include "lib/job/JobCommandFile.h"
#include "lib/util/TrimBlanks.h"
#include "lib/util/Units.h"

namespace {

constexpr int MAX_NODE_INSTANCES = 100000;
constexpr int MAX_TASKS_PER_NODE = 100000;

// Words split as the stand-ins' job file splits them: blanks separate, a
// double quote groups blanks into a word, a backslash takes the next
// character as it is. No other character means anything.
bool splitWords(const std::string &text, std::vector<std::string> &words, std::string &why) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) i++;
        if (i == text.size()) break;
        std::string word;
        bool quoted = false;
        for (; i < text.size() && (quoted || !isBlank(text[i])); i++) {
            const char c = text[i];
            if (c == '\\') {
                if (++i == text.size()) {
                    why = "a backslash ends the arguments";
                    return false;
                }
                word += text[i];
            } else if (c == '"') {
                quoted = !quoted;
            } else {
                word += c;
            }
        }
        if (quoted) {
            why = "a quote in the arguments is not closed";
            return false;
        }
        if (words.size() == JCF_MAX_ARGS) {
            why = "more than " + std::to_string(JCF_MAX_ARGS) + " arguments";
            return false;
        }
        words.push_back(std::move(word));
    }
    return true;
}

// A path as given when absolute, else below cwd.
std::string absolute(const std::string &path, const std::string &cwd) {
    if (path[0] == '/' || cwd.empty()) return path;
    return cwd + (cwd.back() == '/' ? "" : "/") + path;
}

bool number(const std::string &text, int64_t low, int64_t high, int64_t &out) {
    if (text.empty() || text.size() > 19) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > (INT64_MAX - (c - '0')) / 10) return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

bool boundedInt(const std::string &value, int64_t low, int64_t high, int &out, std::string &why) {
    int64_t v = 0;
    if (!number(value, low, high, v)) {
        why = "\"" + value + "\" is not a number from " + std::to_string(low) + " to " +
              std::to_string(high);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

struct Word {
    const char *word;
    int value;
};

template <size_t N>
bool oneOf(const std::string &value, const Word (&words)[N], int &out, std::string &why) {
    for (const Word &w : words) {
        if (strcasecmp(w.word, value.c_str()) == 0) {
            out = w.value;
            return true;
        }
    }
    why = "\"" + value + "\" is none of";
    for (size_t i = 0; i < N; i++) why += std::string(i == 0 ? " " : ", ") + words[i].word;
    return false;
}

bool yesNo(const std::string &value, bool &out, std::string &why) {
    static const Word WORDS[] = {{"yes", 1}, {"no", 0}};
    int v = 0;
    if (!oneOf(value, WORDS, v, why)) return false;
    out = v != 0;
    return true;
}

// How a limit's values are written.
enum LimitKind { SIZE, TIME, COUNT };

bool limitValue(const std::string &text, LimitKind kind, int64_t &out, std::string &why) {
    if (strcasecmp(text.c_str(), "unlimited") == 0) {
        out = -1;
        return true;
    }
    switch (kind) {
        case SIZE:
            return parseSizeUnits(text, 1, out, why);
        case TIME:
            return parseTimeUnits(text, out, why);
        case COUNT:
            if (number(text, 0, INT64_MAX, out)) return true;
            why = "\"" + text + "\" is not a count";
            return false;
    }
    return false;
}

// "HARD" or "HARD,SOFT"; the soft value is the hard one when not given and
// is never above it.
bool limit(const std::string &value, LimitKind kind, JcfLimit &out, std::string &why) {
    const size_t comma = value.find(',');
    const std::string hard_text = trimBlanks(value.substr(0, comma));
    const std::string soft_text =
        comma == std::string::npos ? hard_text : trimBlanks(value.substr(comma + 1));
    JcfLimit l;
    if (!limitValue(hard_text, kind, l.hard, why) || !limitValue(soft_text, kind, l.soft, why))
        return false;
    if (l.hard != -1 && (l.soft == -1 || l.soft > l.hard)) {
        why = "the soft limit \"" + soft_text + "\" is above the hard limit \"" + hard_text + "\"";
        return false;
    }
    out = l;
    return true;
}

// Index into StepVars::limit.
enum LimitIndex {
    LIMIT_CORE,
    LIMIT_CPU,
    LIMIT_DATA,
    LIMIT_AS,
    LIMIT_NPROC,
    LIMIT_MEMLOCK,
    LIMIT_LOCKS,
    LIMIT_NOFILE,
    LIMIT_FILE_SIZE,
    LIMIT_RSS,
    LIMIT_STACK,
    LIMIT_CKPT_TIME,
    LIMIT_STEP_CPU,
    LIMIT_WALL_CLOCK,
    LIMIT_ORIG_WALL_CLOCK,
};

template <LimitIndex I, LimitKind K>
bool setLimit(JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
    if (!limit(v, K, s.limits[I], why)) return false;
    if constexpr (I == LIMIT_WALL_CLOCK)
        s.limits[LIMIT_ORIG_WALL_CLOCK] = s.limits[LIMIT_WALL_CLOCK];
    return true;
}

template <std::string JcfSettings::*F>
bool setText(JcfSettings &s, const std::string &v, const std::string &, std::string &) {
    s.*F = v;
    return true;
}

template <std::string JcfSettings::*F>
bool setPath(JcfSettings &s, const std::string &v, const std::string &cwd, std::string &) {
    s.*F = absolute(v, cwd);
    return true;
}

bool setName(std::string &to, const std::string &v, std::string &why) {
    bool ok = (v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z') || v[0] == '_';
    for (char c : v)
        ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-');
    if (!ok) {
        why = "\"" + v + "\" is not a name (a letter or '_', then letters, digits, '_', '.', '-')";
        return false;
    }
    to = v;
    return true;
}

const JcfKeyword KEYWORDS[] =
    {
        {"account", setText<&JcfSettings::account>},
        {"arguments",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             std::vector<std::string> words;
             if (!splitWords(v, words, why)) return false;
             s.arguments = v;
             s.argument_words = std::move(words);
             return true;
         }},
        {"as_limit", setLimit<LIMIT_AS, SIZE>},
        {"blocking",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             if (strcasecmp(v.c_str(), "unlimited") == 0) {
                 s.blocking = {0, Bound<int>::UNLIMITED};
                 return true;
             }
             int n = 0;
             if (!boundedInt(v, 1, INT_MAX, n, why)) return false;
             s.blocking = {n, Bound<int>::VALUE};
             return true;
         }},
        {"checkpoint",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             static const Word WORDS[] = {
                 {"no", CHECKPOINT_NO}, {"yes", CHECKPOINT_YES}, {"interval", CHECKPOINT_INTERVAL}};
             int c = 0;
             if (!oneOf(v, WORDS, c, why)) return false;
             s.checkpoint = static_cast<checkpoint_t>(c);
             return true;
         }},
        {"ckpt_dir", setPath<&JcfSettings::ckpt_dir>},
        {"ckpt_execute_dir", setPath<&JcfSettings::ckpt_execute_dir>},
        {"ckpt_file", setText<&JcfSettings::ckpt_file>},
        {"ckpt_time_limit", setLimit<LIMIT_CKPT_TIME, TIME>},
        {"class", [](JcfSettings &s, const std::string &v, const std::string &,
                     std::string &why) { return setName(s.job_class, v, why); }},
        {"cluster_option",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             static const Word WORDS[] = {{"none", 0}, {"scale_across", 1}};
             int c = 0;
             if (!oneOf(v, WORDS, c, why)) return false;
             s.cluster_option = c != 0 ? "scale_across" : "";
             return true;
         }},
        {"comment", setText<&JcfSettings::comment>},
        {"core_limit", setLimit<LIMIT_CORE, SIZE>},
        {"coschedule", [](JcfSettings &s, const std::string &v, const std::string &,
                          std::string &why) { return yesNo(v, s.coschedule, why); }},
        {"cpu_limit", setLimit<LIMIT_CPU, TIME>},
        {"data_limit", setLimit<LIMIT_DATA, SIZE>},
        {"dependency", setText<&JcfSettings::dependency>},
        {"error", setText<&JcfSettings::error>},
        {"executable",
         [](JcfSettings &s, const std::string &v, const std::string &cwd, std::string &) {
             s.executable = absolute(v, cwd);
             return true;
         }},
        {"file_limit", setLimit<LIMIT_FILE_SIZE, SIZE>},
        {"group", [](JcfSettings &s, const std::string &v, const std::string &,
                     std::string &why) { return setName(s.group, v, why); }},
        {"hold",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             static const Word WORDS[] = {{"user", 1}, {"system", 2}, {"usersys", 3}};
             return oneOf(v, WORDS, s.hold, why);
         }},
        {"image_size",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             int64_t bytes = 0;
             if (!parseSizeUnits(v, 1024, bytes, why)) return false;
             s.image_size_kb = (bytes + 1023) / 1024;
             return true;
         }},
        {"initialdir", setPath<&JcfSettings::initialdir>},
        {"input", setText<&JcfSettings::input>},
        {"job_cpu_limit", setLimit<LIMIT_STEP_CPU, TIME>},
        {"job_name", [](JcfSettings &s, const std::string &v, const std::string &,
                        std::string &why) { return setName(s.job_name, v, why); }},
        {"job_type",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             static const Word WORDS[] = {
                 {"serial", Step::SERIAL}, {"parallel", Step::PARALLEL}, {"mpich", Step::MPICH}};
             int m = 0;
             if (!oneOf(v, WORDS, m, why)) return false;
             s.mode = static_cast<Step::parallel_mode>(m);
             return true;
         }},
        {"locks_limit", setLimit<LIMIT_LOCKS, COUNT>},
        {"memlock_limit", setLimit<LIMIT_MEMLOCK, SIZE>},
        {"node",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             const size_t comma = v.find(',');
             const std::string low = v.substr(0, comma);
             const std::string high = comma == std::string::npos ? low : v.substr(comma + 1);
             int64_t a = 0, b = 0;
             if (!number(low, 1, MAX_NODE_INSTANCES, a) ||
                 !number(high, a, MAX_NODE_INSTANCES, b)) {
                 why = "\"" + v + "\" is not MIN or MIN,MAX with 1 <= MIN <= MAX <= " +
                       std::to_string(MAX_NODE_INSTANCES);
                 return false;
             }
             s.node_min = static_cast<int>(a);
             s.node_max = static_cast<int>(b);
             return true;
         }},
        {"node_usage",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             static const Word WORDS[] = {{"shared", Step::SHARED},
                                          {"not_shared", Step::NOT_SHARED},
                                          {"slice_not_shared", Step::SLICE_NOT_SHARED}};
             int u = 0;
             if (!oneOf(v, WORDS, u, why)) return false;
             s.node_usage = static_cast<Step::node_usage_t>(u);
             return true;
         }},
        {"nofile_limit", setLimit<LIMIT_NOFILE, COUNT>},
        {"notification",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             static const Word WORDS[] = {{"always", StepVars::NOTIFY_ALWAYS},
                                          {"error", StepVars::NOTIFY_ERROR},
                                          {"start", StepVars::NOTIFY_START},
                                          {"never", StepVars::NOTIFY_NEVER},
                                          {"complete", StepVars::NOTIFY_COMPLETE}};
             return oneOf(v, WORDS, s.notification, why);
         }},
        {"notify_user", setText<&JcfSettings::notify_user>},
        {"nproc_limit", setLimit<LIMIT_NPROC, COUNT>},
        {"output", setText<&JcfSettings::output>},
        {"preferences", setText<&JcfSettings::preferences>},
        {"requirements", setText<&JcfSettings::requirements>},
        {"resources",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             ConsumableEntries e;
             if (ParseConsumableResourceNameCount(v.c_str(), e) != CONSUMABLE_PARSED) {
                 why = "\"" + v + "\" is not NAME(AMOUNT) entries separated by blanks";
                 return false;
             }
             std::vector<std::pair<std::string, int64_t>> resources;
             for (size_t i = 0; i < e.names.size(); i++) {
                 if (e.name_flags[i] != 0) {
                     why = "\"" + e.names[i] + "\" is " +
                           (e.name_flags[i] == CONSUMABLE_NAME_REPEATED ? "named twice"
                                                                        : "not a resource name");
                     return false;
                 }
                 if (e.amount_flags[i] != 0) {
                     why = "the amount of " + e.names[i] + " is not a decimal number below 2^63";
                     return false;
                 }
                 resources.emplace_back(e.names[i], e.amounts[i]);
             }
             s.resources = std::move(resources);
             return true;
         }},
        {"restart", [](JcfSettings &s, const std::string &v, const std::string &,
                       std::string &why) { return yesNo(v, s.restart, why); }},
        {"restart_on_same_nodes",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             return yesNo(v, s.restart_on_same_nodes, why);
         }},
        {"rss_limit", setLimit<LIMIT_RSS, SIZE>},
        {"shell", setPath<&JcfSettings::shell>},
        {"stack_limit", setLimit<LIMIT_STACK, SIZE>},
        {"step_name", [](JcfSettings &s, const std::string &v, const std::string &,
                         std::string &why) { return setName(s.step_name, v, why); }},
        {"tasks_per_node",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             return boundedInt(v, 1, MAX_TASKS_PER_NODE, s.tasks_per_node, why);
         }},
        {"user_priority",
         [](JcfSettings &s, const std::string &v, const std::string &, std::string &why) {
             return boundedInt(v, 0, 100, s.user_priority, why);
         }},
        {"wall_clock_limit", setLimit<LIMIT_WALL_CLOCK, TIME>},
};

}  // namespace

const JcfKeyword *findJcfKeyword(const std::string &name) {
    for (const JcfKeyword &k : KEYWORDS)
        if (strcasecmp(k.name, name.c_str()) == 0) return &k;
    return nullptr;
}
