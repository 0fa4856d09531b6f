// The tools' option parser.
#include "commands/cmdutil/ZvGetOpt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

// Runs the option parser over argument lists and compares what it returns with a compact text form
// of each option. The helpers build an argv with a program name in front, call next until it
// returns -1, and turn each letter with its value or words into one string. Bare words come back
// as a run under the letter '@'. Word lists belong to the caller, so the helpers release them with
// freelist before asking for the next option. A last test checks the option strings themselves.
size_t w_count(char **list) {
    size_t n = 0;
    while (list[n] != nullptr) n++;
    return n;
}

// Every option the parser returns, with its value or list: "u[ann,bob]",
// "X=c1", "q", "@[1.0]".
std::vector<std::string> parse(std::vector<std::string> args, const char *optlist) {
    // The name goes in before any pointer is taken, because inserting can move the strings.
    args.insert(args.begin(), "zvcancel");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ZvGetOpt opts(static_cast<int>(args.size()), argv.data(), optlist);
    std::vector<std::string> seen;
    char c = 0;
    while (opts.next(c) != -1) {
        std::string item(1, c);
        // The letters here must agree with the option strings the tests pass: X takes a value, u
        // and h take lists. Any other letter is shown bare.
        if (c == 'X' || c == 'f') {
            item += opts.value() != nullptr ? std::string("=") + opts.value() : "=<none>";
        } else if (c == 'u' || c == 'h' || c == '@') {
            char **list = opts.list();
            item += "[";
            // The list is read without a null check, so an option given no words must still yield
            // a list holding just the closing null, as in "u[]".
            for (char **w = list; *w != nullptr; ++w)
                item += (w == list ? "" : ",") + std::string(*w);
            item += "]";
            EXPECT_EQ(opts.listsize(), static_cast<int>(w_count(list)));
            ZvGetOpt::freelist(list);
            // freelist takes the pointer by reference and clears it.
            EXPECT_EQ(list, nullptr);
        }
        seen.push_back(item);
    }
    return seen;
}

TEST(ZvGetOpt, ReturnsLettersValuesListsAndRuns) {
    const char *optlist = "?HvqX:f^u^h^";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> seen;
    } cases[] = {
        {{"-q", "-u", "ann", "bob", "-h", "n1"}, {"q", "u[ann,bob]", "h[n1]"}},
        {{"-qv"}, {"q", "v"}},
        {{"-Xc1", "-X", "c2", "-X"}, {"X=c1", "X=c2", "X=<none>"}},
        {{"-X", "-q"}, {"X=<none>", "q"}},
        {{"-uann", "bob"}, {"u[ann,bob]"}},
        {{"1.0", "2.0", "-q", "3"}, {"@[1.0,2.0]", "q", "@[3]"}},
        {{"-z", "-qz"}, {"z", "q", "z"}},
        {{"-u"}, {"u[]"}},
        {{}, {}},
    };
    // A letter followed by ':' takes one value, attached or as the next word, and '^' collects
    // words up to the next option. In "-X -q" the dash keeps -q from being taken as the value.
    // Bare words split by an option form separate runs: "1.0 2.0 -q 3" gives @[1.0,2.0], q, @[3].
    for (const auto &c : cases) {
        std::string shown;
        for (auto &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(parse(c.args, optlist), c.seen);
    }
}

TEST(ZvGetOpt, TheFirstPassSeesOnlyTheInformationalLetters) {
    // Letters of the full string come back unknown; the tool skips them.
    EXPECT_EQ(parse({"-q", "-v", "1.0"}, "?Hv"), (std::vector<std::string>{"q", "v", "@[1.0]"}));
}

TEST(ZvGetOpt, SignedAndLeadingCharacterLists) {
    // Each option with its value (first word) and its words.
    auto parseAll = [](std::vector<std::string> args, const char *optlist) {
        args.insert(args.begin(), "zvq");
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ZvGetOpt opts(static_cast<int>(args.size()), argv.data(), optlist);
        std::vector<std::string> seen;
        char c = 0;
        while (opts.next(c) != -1) {
            std::string item(1, c);
            // This form shows value and list for every letter, because an option with a single
            // value also offers it as a one-word list, as in "S=user[user]".
            if (opts.value() != nullptr) item += std::string("=") + opts.value();
            char **list = opts.list();
            item += "[";
            for (char **w = list; w != nullptr && *w != nullptr; ++w)
                item += (w == list ? "" : ",") + std::string(*w);
            item += "]";
            EXPECT_EQ(opts.listsize(), static_cast<int>(w_count(list)));
            ZvGetOpt::freelist(list);
            seen.push_back(item);
        }
        return seen;
    };
    const char *optlist = "xS:n#f!%r!%u^";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> seen;
    } cases[] = {
        {{"-n", "-h1", "h2", "-x"}, {"n=-h1[-h1,h2]", "x[]"}},
        {{"-n", "+a", "b"}, {"n=+a[+a,b]"}},
        {{"-n"}, {"n[]"}},
        {{"-f", "%jn", "%o", "1.0", "-x"}, {"f[%jn,%o]", "@[1.0]", "x[]"}},
        {{"-f%jn", "%o"}, {"f[%jn,%o]"}},
        {{"-f", "-x"}, {"f[]", "x[]"}},
        {{"-r", "jn"}, {"r[]", "@[jn]"}},
        {{"-u", "ann", "-x", "-S", "user"}, {"u[ann]", "x[]", "S=user[user]"}},
        {{"-xS", "total"}, {"x[]", "S=total[total]"}},
    };
    // '#' lets the first word carry a sign, so "-n -h1 h2 -x" keeps -h1 as a value, yet -x after
    // it is an option again. '!' and a character restrict the list to words starting with that
    // character: with "f!%", "%jn %o" are taken and "1.0" falls to the bare run.
    for (const auto &c : cases) {
        std::string shown;
        for (auto &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(parseAll(c.args, optlist), c.seen);
    }
}

TEST(ZvGetOpt, ChecksItsOptionString) {
    LogCapture log;
    char name[] = "zvcancel";
    char *argv[] = {name, nullptr};
    ZvGetOpt good(1, argv, "?HvqX:u^");
    EXPECT_EQ(good.check_valid_optlist(), 0);
    ZvGetOpt signs(1, argv, "R#f!%wS^");
    EXPECT_EQ(signs.check_valid_optlist(), 0);
    // A doubled colon is malformed, and so is the '!' further down that lacks its character.
    // Creating the parser with such a string is possible; check_valid_optlist is what reports it.
    ZvGetOpt bad(1, argv, "q::");
    EXPECT_EQ(bad.check_valid_optlist(), -1);
    ZvGetOpt unfinished(1, argv, "qf!");
    EXPECT_EQ(unfinished.check_valid_optlist(), -1);
    EXPECT_TRUE(log->contains("is not valid"));
}

}  // namespace
