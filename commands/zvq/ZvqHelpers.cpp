/*
 * Grows null-terminated lists of C heap texts, joins texts into one, and ends the tool with a
 * message and status 1. A list starts in create_new_list and grows through add_string_to_list,
 * which finds its end by the null entry. Failed C allocations go to OutOfMemory, so a null result
 * means a null input.
 */
#include "commands/zvq/ZvqHelpers.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/cmdutil/ToolFrame.h"
#include "lib/fwork/Debug.h"

void NewLine() {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 17, 6, "%1$s\n", "");
}

void OutOfMemory() {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 1, 10,
             "%1$s: 7315-010 Unable to allocate memory.\n", MyName);
    std::exit(1);
}

void InternalErrors() {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 7, 32,
             "%1$s: 7315-176 Internal errors detected. Exiting.\n", MyName);
    std::exit(1);
}

void notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER, "%s: the %s is not built yet.\n", MyName, what);
    std::exit(1);
}

int size_of_list(char **list) {
    int n = 0;
    while (list != nullptr && list[n] != nullptr) n++;
    return n;
}

char **create_new_list(const char *text) {
    if (text == nullptr) return nullptr;
    // Zeroed, so the second slot is already the closing null.
    auto **list = static_cast<char **>(std::calloc(2, sizeof(char *)));
    if (list == nullptr) OutOfMemory();
    list[0] = strdup(text);
    if (list[0] == nullptr) OutOfMemory();
    return list;
}

void add_string_to_list(char ***list, const char *text) {
    // A null *list is not started here; create_new_list must have made it.
    if (text == nullptr || list == nullptr || *list == nullptr) return;
    int n = size_of_list(*list);
    for (int i = 0; i < n; i++)
        if (std::strcmp((*list)[i], text) == 0) return;
    // Room for the n old entries, the new one and the closing null; the array may move, hence the
    // char ***.
    auto **bigger = static_cast<char **>(std::realloc(*list, (n + 2) * sizeof(char *)));
    if (bigger == nullptr) OutOfMemory();
    bigger[n] = strdup(text);
    if (bigger[n] == nullptr) OutOfMemory();
    bigger[n + 1] = nullptr;
    *list = bigger;
}

int z_imax(int a, int b) {
    // Only a is tested: (-5, 3) gives -1, but (3, -5) gives -5.
    if (a < 0) return -1;
    return a < b ? a : b;
}

char *VectorStringToChar3(const SimpleVector<string> *entries) {
    if (entries == nullptr) return nullptr;
    // An empty vector gives an empty heap text, not null.
    std::string joined;
    for (int i = 0; i < entries->size(); i++) {
        if (i > 0) joined += ' ';
        joined += (*entries)[i].c_str();
    }
    char *text = strdup(joined.c_str());
    if (text == nullptr) OutOfMemory();
    return text;
}

const char *FormatAdapterReqList(const char *const *requirements, int count) {
    constexpr size_t CUT = 1019;
    static char buffer[1024];
    std::string joined;
    for (int i = 0; i < count; i++) {
        if (i > 0) joined += ',';
        // A null requirement keeps its place: "a", null, "b" gives "a,,b".
        joined += requirements[i] != nullptr ? requirements[i] : "";
    }
    // 1019 characters, the 4 of "...)" and the NUL fill the 1024 bytes exactly.
    if (joined.size() >= CUT) joined = joined.substr(0, CUT) + "...)";
    std::snprintf(buffer, sizeof buffer, "%s", joined.c_str());
    return buffer;
}
