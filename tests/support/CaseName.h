// The name of a parameterised test's case from the case's `what` text: its
// letters and digits, as test names allow.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P> &info) const {
        std::string name;
        for (const char *p = info.param.what; *p != '\0'; p++)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    }
};
