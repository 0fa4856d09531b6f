// Where the end-to-end tests find the build's programs and test peers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// ZV_TEST_BINARY_DIR, else the folder above this test program's.
inline std::string binaryDir() {
    const char *dir = std::getenv("ZV_TEST_BINARY_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path().string();
}

// A daemon program of the build, by name.
inline std::string builtProgram(const char *name) {
    return binaryDir() + "/bin/" + name;
}
