/*
 * Checks the argument list handed to a new program: which text becomes argument zero, and who owns
 * the texts.
 */
#include "lib/thread/ArgList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArgList, ArgumentZeroIsTheProgramUnlessOneIsSet) {
    ArgList plain("/bin/echo");
    plain.add("hello");
    EXPECT_STREQ(plain.program(), "/bin/echo");
    // The program given to the constructor counts as an argument, and argv() ends with a null
    // pointer.
    ASSERT_EQ(plain.count(), 2);
    EXPECT_STREQ(plain.argv()[0], "/bin/echo");
    EXPECT_STREQ(plain.argv()[1], "hello");
    EXPECT_EQ(plain.argv()[2], nullptr);

    ArgList named;
    named.add("Zorva_negotiator");
    EXPECT_STREQ(named.program(), "Zorva_negotiator");
    // Replaces only the program to run; argument zero keeps the text added first.
    named.setProgram("/opt/bin/Zorva_negotiator");
    EXPECT_STREQ(named.program(), "/opt/bin/Zorva_negotiator");
    EXPECT_STREQ(named.argv()[0], "Zorva_negotiator");
}

TEST(ArgList, TextsAreCopiesAndNullIsRefused) {
    ArgList a;
    std::string text = "one";
    a.add(text.c_str());
    text = "changed";
    EXPECT_EQ(a.add(nullptr), -1);
    EXPECT_EQ(a.count(), 1);
    EXPECT_STREQ(a.arg(0), "one");
}

}  // namespace
