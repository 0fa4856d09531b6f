/*
 * Maps a level word from the environment or the command line to its QueryLevel through one table
 * that both callers share.
 */
#include "commands/cmdutil/QueryLevel.h"

#include <strings.h>

#include <cstdlib>

namespace {

struct LevelWord {
    const char *word;
    QueryLevel level;
};

constexpr LevelWord level_words[] = {
    {"CLUSTER", CLUSTER_LEVEL}, {"MACHINE_GROUP", MACHINE_GROUP_LEVEL},
    {"MACHINE", MACHINE_LEVEL}, {"ACROSS_SUPER", ACROSS_SUPER_LEVEL},
    {"SUPER", SUPER_LEVEL},
};

int levelOf(const char *word, QueryLevel &level) {
    if (word == nullptr) return 1;
    for (const LevelWord &w : level_words) {
        // The whole word must match, so "MACHINE" never takes the "MACHINE_GROUP" row and the
        // order of the rows does not matter.
        if (strcasecmp(word, w.word) == 0) {
            level = w.level;
            return 0;
        }
    }
    return 1;
}

}  // namespace

void initialQueryLevel(QueryLevel &level) {
    // The result is ignored on purpose: level must hold the tool's default beforehand, and an
    // unset variable or unknown word keeps it.
    levelOf(std::getenv("ZORVA_STATUS_LEVEL"), level);
}

int parseQueryLevel(char **&cursor, QueryLevel &level) {
    if (cursor == nullptr) return 1;
    return levelOf(*cursor, level);
}
