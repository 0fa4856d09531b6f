#include "lib/job/Status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/fwork/ZvStream.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// Bare XDR words and texts, as a peer writes a status's fast form.
class Words {
public:
    Words &i(int v) {
        s.route(v);
        return *this;
    }
    Words &raw(const std::string &t) {
        string x(t.c_str());
        s.route(x);
        return *this;
    }
    std::vector<char> bytes() { return s.bytes(); }

private:
    MemoryStream s{1 << 12};
};

struct LengthCase {
    const char *name;
    int state;
    std::vector<std::string> messages;
};

class StatusFastFormLength : public ::testing::TestWithParam<LengthCase> {};

// The length told from held bytes is what the fast form writes and what its
// reader takes, whatever the messages' paddings; held bytes that stop short
// of it tell nothing, and bytes held after it change nothing.
TEST_P(StatusFastFormLength, IsWhatTheFastFormTakes) {
    const LengthCase &c = GetParam();
    Status sent;
    sent.state(c.state);
    for (const std::string &m : c.messages) sent.messages().insert(string(m.c_str()));
    std::vector<char> buffer(1 << 12);
    datum d{buffer.data(), static_cast<int>(buffer.size())};
    ZvStream out(d, XDR_ENCODE);
    ASSERT_TRUE(sent.routeFastPath(out));
    const unsigned int n = xdr_getpos(out.xdrs());
    int after = 77;
    ASSERT_TRUE(out.route(after));

    EXPECT_EQ(Status::fastFormLength(buffer.data(), n), static_cast<int>(n));
    EXPECT_EQ(Status::fastFormLength(buffer.data(), n + 4), static_cast<int>(n));
    for (unsigned int held = 0; held < n; held++)
        EXPECT_EQ(Status::fastFormLength(buffer.data(), held), -1) << held;

    ZvStream in(d, XDR_DECODE);
    Status read;
    ASSERT_TRUE(read.routeFastPath(in));
    EXPECT_EQ(xdr_getpos(in.xdrs()), n);
    EXPECT_EQ(read.state(), c.state);
    ASSERT_EQ(read.messages().size(), static_cast<int>(c.messages.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusFastFormLength,
    ::testing::Values(LengthCase{"noMessages", STATE_RUNNING, {}},
                      LengthCase{"anEmptyMessage", STATE_IDLE, {""}},
                      LengthCase{
                          "everyPadding", STATE_COMPLETED, {"a", "bc", "def", "ghij", "klmno"}},
                      LengthCase{"aLongMessage", STATE_STARTING, {std::string(300, 'x')}}),
    [](const ::testing::TestParamInfo<LengthCase> &info) { return info.param.name; });

// What the reader refuses has no length: a look ahead never steps past it.
TEST(StatusFastFormLengthRefusal, GivesNoLengthForWhatTheReaderRefuses) {
    struct Case {
        const char *what;
        std::vector<char> bytes;
    } cases[] = {
        {"a state that is no step state", Words().i(99).i(0).bytes()},
        {"a negative count", Words().i(STATE_RUNNING).i(-1).bytes()},
        {"a count beyond its bound", Words().i(STATE_RUNNING).i(ZV_MAX_ROUTE_COUNT + 1).bytes()},
        {"a message beyond its bound",
         Words().i(STATE_RUNNING).i(1).i(static_cast<int>(ZV_MAX_STRING_LENGTH + 1)).bytes()},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<char> held = k.bytes;
        held.resize(held.size() + 64);  // more than enough bytes held
        EXPECT_EQ(Status::fastFormLength(held.data(), static_cast<unsigned int>(held.size())), -1);
        datum d{held.data(), static_cast<int>(held.size())};
        ZvStream in(d, XDR_DECODE);
        LogCapture log;
        Status read;
        EXPECT_FALSE(read.routeFastPath(in));
    }
}

}  // namespace
