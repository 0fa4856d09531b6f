// Puts a configuration in force for a test: the global configuration text is
// written beside a master file in a fresh directory and read.
#pragma once

#include <string>

// 0 when the reading succeeded.
int readTestConfiguration(const std::string &global_text);
