// The library's argument vector.
#include "lib/thread/ArgList.h"

int ArgList::add(const char *arg) {
    if (arg == nullptr) return -1;
    args.emplace_back(arg);
    // Rebuilt in full, because growing args can move the strings that the old pointers referred
    // to.
    argv_cache.clear();
    for (std::string &a : args) argv_cache.push_back(a.data());
    argv_cache.push_back(nullptr);
    return 0;
}
