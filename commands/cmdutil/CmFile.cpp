/*
 * Opens the record file by directory and reads its start into a heap copy, with OpenCmFile giving
 * ReadCmRec its stream.
 */
#include "commands/cmdutil/CmFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr size_t CM_RECORD_MAX = 256;
}

FILE *OpenCmFile(const char *dir, const char *mode) {
    if (dir == nullptr) return nullptr;
    std::string path = std::string(dir) + "/" + "Zorva_CM";
    // The mask belongs to the whole process, so the old one is put back right after fopen; a file
    // created here gets at most mode 0644.
    mode_t previous = umask(022);
    FILE *f = std::fopen(path.c_str(), mode);
    umask(previous);
    return f;
}

char *ReadCmRec(const char *dir) {
    FILE *f = OpenCmFile(dir, "rb");
    if (f == nullptr) return nullptr;
    char bytes[CM_RECORD_MAX + 1];
    size_t n = std::fread(bytes, 1, CM_RECORD_MAX, f);
    // The error flag has to be read before fclose ends the stream.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return nullptr;
    bytes[n] = '\0';
    return strdup(bytes);
}
