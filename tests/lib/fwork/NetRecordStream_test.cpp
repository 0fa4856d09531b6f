#include "lib/fwork/NetRecordStream.h"

#include <gtest/gtest.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/HeldAhead.h"
#include "lib/fwork/ZvStream.h"
#include "tests/support/LogCapture.h"

namespace {

struct BlockSizeCase {
    const char *value;  // null: unset
    int expected;
};

class BlockSize : public ::testing::TestWithParam<BlockSizeCase> {
protected:
    void TearDown() override {
        unsetenv("ZV_XDR_RECV_BLOCKSIZE");
        unsetenv("ZV_XDR_SEND_BLOCKSIZE");
    }
    static void set(const char *name, const char *value) {
        if (value == nullptr)
            unsetenv(name);
        else
            setenv(name, value, 1);
    }
};

TEST_P(BlockSize, ComesFromTheEnvironmentWithAFloorOf4096) {
    set("ZV_XDR_RECV_BLOCKSIZE", GetParam().value);
    set("ZV_XDR_SEND_BLOCKSIZE", nullptr);
    EXPECT_EQ(NetRecordStream::xdrRecvBlockSize(), GetParam().expected);
    EXPECT_EQ(NetRecordStream::xdrSendBlockSize(), 4096);

    set("ZV_XDR_RECV_BLOCKSIZE", nullptr);
    set("ZV_XDR_SEND_BLOCKSIZE", GetParam().value);
    EXPECT_EQ(NetRecordStream::xdrSendBlockSize(), GetParam().expected);
    EXPECT_EQ(NetRecordStream::xdrRecvBlockSize(), 4096);
}

INSTANTIATE_TEST_SUITE_P(Values, BlockSize,
                         ::testing::Values(BlockSizeCase{"8192", 8192}, BlockSizeCase{"4096", 4096},
                                           BlockSizeCase{"4095", 4096}, BlockSizeCase{"1000", 4096},
                                           BlockSizeCase{"", 4096}, BlockSizeCase{nullptr, 4096},
                                           BlockSizeCase{"abc", 4096}, BlockSizeCase{"-9000", 4096},
                                           BlockSizeCase{"65536", 65536}));

// Two record streams on the ends of a connected socket pair.
class RecordPair : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        writer = new ZvStream(new FileDesc(sv[0]));
        reader = new ZvStream(new FileDesc(sv[1]));
        writer->encode();
        reader->decode();
    }
    void TearDown() override {
        delete writer;
        delete reader;
    }
    static std::string tail(const std::string &line, size_t n) {
        return line.size() >= n ? line.substr(line.size() - n) : line;
    }

    ZvStream *writer = nullptr;
    ZvStream *reader = nullptr;
};

TEST_F(RecordPair, CarriesTwoRecordsAndTracesTheirEnds) {
    LogCapture log(DBG_STREAM);
    int a = 1, b = 2, c = 3;
    ASSERT_TRUE(writer->route(a));
    ASSERT_TRUE(writer->route(b));
    ASSERT_TRUE(writer->endofrecord(TRUE));
    ASSERT_TRUE(writer->route(c));
    ASSERT_TRUE(writer->endofrecord(TRUE));

    int got = 0;
    ASSERT_TRUE(reader->route(got));
    EXPECT_EQ(got, 1);
    // Skipping leaves the rest of the first record (the 2) unread.
    ASSERT_TRUE(reader->skiprecord());
    ASSERT_TRUE(reader->route(got));
    EXPECT_EQ(got, 3);
    // Nothing past the end of a record.
    EXPECT_FALSE(reader->route(got));

    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    std::string end =
        "bool_t NetStream::endofrecord(bool_t), fd = " + std::to_string(writer->get_fd()) + ".\n";
    std::string skip =
        "bool_t NetStream::skiprecord(), fd = " + std::to_string(reader->get_fd()) + ".\n";
    EXPECT_EQ(tail(lines[0], end.size()), end);
    EXPECT_EQ(tail(lines[1], end.size()), end);
    EXPECT_EQ(tail(lines[2], skip.size()), skip);
}

TEST_F(RecordPair, TraceLinesNeedTheStreamCategory) {
    LogCapture log;
    int a = 5;
    ASSERT_TRUE(writer->route(a));
    ASSERT_TRUE(writer->endofrecord(TRUE));
    ASSERT_TRUE(reader->skiprecord());
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(RecordPair, AClosedPeerFailsTheReadInsteadOfEndingARecord) {
    delete writer;
    writer = nullptr;
    int got = 7;
    EXPECT_FALSE(reader->route(got));
    EXPECT_EQ(got, 7);
    EXPECT_FALSE(reader->skiprecord());
    char buf[4];
    EXPECT_EQ(NetRecordStream::FileRecvFrom(reader, buf, sizeof(buf)), -1);
}

// Raw bytes on the writer's end: record marks are written by hand.
std::string words(std::initializer_list<uint32_t> list) {
    std::string out;
    for (uint32_t w : list) {
        out.push_back(static_cast<char>(w >> 24));
        out.push_back(static_cast<char>(w >> 16));
        out.push_back(static_cast<char>(w >> 8));
        out.push_back(static_cast<char>(w));
    }
    return out;
}

struct FragmentCase {
    const char *name;
    std::string bytes;  // one record holding the ints 234 and 31, then a record holding 7
};

class RecordFragments : public RecordPair, public ::testing::WithParamInterface<FragmentCase> {};

// Empty fragments may stand anywhere in a record, its last one included.
TEST_P(RecordFragments, EmptyFragmentsAreAcceptedAnywhere) {
    const std::string &bytes = GetParam().bytes;
    ASSERT_EQ(writer->write(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    int version = 0, code = 0, next = 0;
    ASSERT_TRUE(reader->route(version));
    ASSERT_TRUE(reader->route(code));
    EXPECT_EQ(version, 234);
    EXPECT_EQ(code, 31);
    ASSERT_TRUE(reader->skiprecord());
    ASSERT_TRUE(reader->route(next));
    EXPECT_EQ(next, 7);
    // Nothing past the end of the second record.
    EXPECT_FALSE(reader->route(next));
}

INSTANTIATE_TEST_SUITE_P(
    Marks, RecordFragments,
    ::testing::Values(FragmentCase{"plain", words({0x80000008u, 234, 31, 0x80000004u, 7})},
                      FragmentCase{"emptyFirst", words({0, 0x80000008u, 234, 31, 0x80000004u, 7})},
                      FragmentCase{"emptyBetween",
                                   words({0x4, 234, 0, 0, 0x80000004u, 31, 0x80000004u, 7})},
                      FragmentCase{"emptyLast", words({0x8, 234, 31, 0x80000000u, 0x80000004u, 7})},
                      FragmentCase{"emptyBeforeTheNextRecord",
                                   words({0x80000008u, 234, 31, 0, 0, 0x80000004u, 7})},
                      FragmentCase{"emptyInsideAnInt",
                                   words({0x2}) + std::string("\0\0", 2) + words({0, 0x80000006u}) +
                                       std::string("\0\xea", 2) + words({31, 0x80000004u, 7})}),
    [](const ::testing::TestParamInfo<FragmentCase> &info) { return info.param.name; });

// One record of body in two fragments, the first ending cut bytes in.
std::string twoFragments(const std::string &body, size_t cut) {
    return words({static_cast<uint32_t>(cut)}) + body.substr(0, cut) +
           words({0x80000000u | static_cast<uint32_t>(body.size() - cut)}) + body.substr(cut);
}

// The values of one record read back whatever byte its first fragment ends
// at: a text lying whole in a fragment is read where it lies, one broken
// across two by pieces, and the words of an integer, a hyper and a length
// alike.
TEST_F(RecordPair, ValuesReadAcrossEveryFragmentBreak) {
    const std::string long_text(300, 'L');
    const std::string body = words({7}) + "abcdefg" + std::string(1, '\0') +
                             words({0xFFFFFF00u, 0xFFFFFFFBu, 0xFFFFFFFDu, 0xFFFFFFF0u, 0, 300}) +
                             long_text + words({5});
    for (size_t cut = 0; cut <= body.size(); cut++) {
        SCOPED_TRACE(cut);
        const std::string record = twoFragments(body, cut);
        ASSERT_EQ(writer->write(record.data(), static_cast<int>(record.size())),
                  static_cast<int>(record.size()));
        string text, empty("old"), text2;
        int64_t hyper = 0;
        int negative = 0, after = 0;
        unsigned int high = 0;
        ASSERT_TRUE(reader->route(text) && reader->route(hyper) && reader->route(negative) &&
                    reader->route(high) && reader->route(empty) && reader->route(text2) &&
                    reader->route(after));
        EXPECT_STREQ(text.c_str(), "abcdefg");
        EXPECT_EQ(hyper, -int64_t{0xFF00000005});
        EXPECT_EQ(negative, -3);
        EXPECT_EQ(high, 0xFFFFFFF0u);
        EXPECT_STREQ(empty.c_str(), "");
        EXPECT_STREQ(text2.c_str(), long_text.c_str());
        EXPECT_EQ(after, 5);
        ASSERT_TRUE(reader->skiprecord());
    }
}

// A look ahead on a connection sees only what is held of the current
// fragment, in place, and consumes nothing: every value is read back after
// it wherever the fragment breaks (but a held word taken), and a look that
// reaches past the break finds nothing.
TEST_F(RecordPair, LooksAheadWithinTheHeldFragmentOnly) {
    const std::string body = words({7, 8, 9, 10});
    for (size_t cut = 4; cut <= body.size(); cut += 4) {
        SCOPED_TRACE(cut);
        const std::string record = twoFragments(body, cut);
        ASSERT_EQ(writer->write(record.data(), static_cast<int>(record.size())),
                  static_cast<int>(record.size()));
        int got = 0;
        ASSERT_TRUE(reader->route(got));
        EXPECT_EQ(got, 7);
        // Held: the fragment's words after the 7, and no byte more.
        const u_int held = static_cast<u_int>(cut - 4);
        const char *at = heldAhead(*reader, held);
        if (held > 0) {
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(std::string(at, held), body.substr(4, held));
        }
        EXPECT_EQ(heldAhead(*reader, held + 4), nullptr);
        // The stream's own look sees the same; a held word taken from
        // there is gone, and the next is read after it.
        if (held > 0) {
            EXPECT_EQ(reader->heldBytes(held), at);
        }
        EXPECT_EQ(reader->heldBytes(held + 4), nullptr);
        int first = 8;
        if (held >= 4) {
            reader->takeHeld(4);
            first = 9;
        }
        for (int want = first; want <= 10; want++) {
            ASSERT_TRUE(reader->route(got));
            EXPECT_EQ(got, want);
        }
        ASSERT_TRUE(reader->skiprecord());
    }
    EXPECT_EQ(heldAhead(*writer, 4), nullptr) << "nothing to look at while writing";
}

struct CutCase {
    const char *name;
    std::string bytes;
    bool half_close;  // shut the writing side only, else close the connection
};

class RecordCutOff : public RecordPair, public ::testing::WithParamInterface<CutCase> {};

// A record the peer never finished fails the skip to its end: the reader
// cannot mistake it for a whole one.
TEST_P(RecordCutOff, FailsTheSkipToItsEnd) {
    const std::string &bytes = GetParam().bytes;
    ASSERT_EQ(writer->write(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    if (GetParam().half_close) {
        ASSERT_EQ(shutdown(writer->get_fd(), SHUT_WR), 0);
    } else {
        delete writer;
        writer = nullptr;
    }
    int version = 0, code = 0;
    ASSERT_TRUE(reader->route(version));
    ASSERT_TRUE(reader->route(code));
    EXPECT_EQ(code, 31);
    EXPECT_FALSE(reader->skiprecord());
}

INSTANTIATE_TEST_SUITE_P(
    Marks, RecordCutOff,
    ::testing::Values(CutCase{"hugeLastFragment", words({0xFFFFFFFFu, 234, 31}), true},
                      CutCase{"hugeFragmentClosed", words({0x7FFFFFFFu, 234, 31}), false},
                      CutCase{"shortLastFragment", words({0x80000010u, 234, 31}), true},
                      CutCase{"noLastFragment", words({0x8, 234, 31}), true},
                      CutCase{"noLastFragmentAfterAnEmptyOne", words({0x8, 234, 31, 0}), false},
                      CutCase{"halfAMark", words({0x8, 234, 31}) + std::string("\x80\x00", 2),
                              true}),
    [](const ::testing::TestParamInfo<CutCase> &info) { return info.param.name; });

// Reads exactly n bytes of the raw connection; a stream that held them back
// fails the read by the receive timeout instead of hanging the test.
std::string readRaw(int fd, size_t n) {
    struct timeval wait {
        10, 0
    };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got(n, '\0');
    size_t at = 0;
    while (at < n) {
        ssize_t r = ::read(fd, got.data() + at, n - at);
        if (r <= 0) break;
        at += static_cast<size_t>(r);
    }
    got.resize(at);
    return got;
}

// The record layer's bytes as it hands them over, each fragment sent as it
// is cut: the reference the connection must carry.
int appendTo(void *out, void *buf, int len) {
    static_cast<std::string *>(out)->append(static_cast<const char *>(buf),
                                            static_cast<size_t>(len));
    return len;
}

// Records written through a bare record layer of 4096 bytes into a string.
std::string referenceBytes(const std::vector<std::vector<int>> &records, bool end_last) {
    std::string out;
    XDR x{};
    xdrrec_create(&x, 4096, 4096, &out, nullptr, appendTo);
    x.x_op = XDR_ENCODE;
    for (size_t r = 0; r < records.size(); r++) {
        for (int v : records[r]) {
            EXPECT_TRUE(xdr_int(&x, &v));
        }
        if (r + 1 < records.size() || end_last) {
            EXPECT_TRUE(xdrrec_endofrecord(&x, TRUE));
        }
    }
    xdr_destroy(&x);
    return out;
}

std::vector<int> counting(int from, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(from + i);
    return v;
}

struct SentCase {
    const char *name;
    std::vector<std::vector<int>> records;
    bool end_last;  // else the last record is cut off by the stream's end
};

class RecordsSent : public RecordPair, public ::testing::WithParamInterface<SentCase> {};

// The connection carries the very bytes, fragment marks included, that the
// record layer cut, in their order, whether a record is short, spans many
// fragments or more than is held at once, or is cut off by the stream's
// end.
TEST_P(RecordsSent, CarryTheRecordLayersBytes) {
    const SentCase &c = GetParam();
    const std::string expected = referenceBytes(c.records, c.end_last);
    std::string got;
    std::thread drain([&] { got = readRaw(reader->get_fd(), expected.size()); });
    for (size_t r = 0; r < c.records.size(); r++) {
        for (int v : c.records[r]) {
            ASSERT_TRUE(writer->route(v));
        }
        if (r + 1 < c.records.size() || c.end_last) {
            ASSERT_TRUE(writer->endofrecord(TRUE));
        }
    }
    if (!c.end_last) {
        delete writer;
        writer = nullptr;
    }
    drain.join();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordsSent,
    ::testing::Values(SentCase{"short", {{1, 2}, {3}}, true},
                      SentCase{"manyFragments", {counting(0, 20000), {7}}, true},
                      SentCase{"beyondWhatIsHeld", {{5}, counting(100, 70000), {9, 10}}, true},
                      SentCase{"cutOffByTheEnd", {{4}, counting(0, 9000)}, false}),
    [](const ::testing::TestParamInfo<SentCase> &info) { return info.param.name; });

// Fragments of every length from 1 to 4999 bytes, written raw in one go,
// so that marks fall at every place of the reader's receive calls, read
// back as one record of counted ints, then a record of one more.
TEST_F(RecordPair, ReadsRecordsWhoseMarksFallAnywhere) {
    constexpr int COUNT = 60000;
    std::string body;
    for (int v : counting(0, COUNT)) body += words({static_cast<uint32_t>(v)});
    std::string raw;
    size_t at = 0;
    for (size_t n = 1; at < body.size(); n = n % 4999 + 1) {
        const size_t take = std::min(n, body.size() - at);
        const bool last = at + take == body.size();
        raw += words({static_cast<uint32_t>(take) | (last ? 0x80000000u : 0u)});
        raw += body.substr(at, take);
        at += take;
        if (!last && n % 7 == 0) raw += words({0});
    }
    raw += words({0x80000004u, 77});
    std::thread feed([&] {
        EXPECT_EQ(writer->write(raw.data(), static_cast<int>(raw.size())),
                  static_cast<int>(raw.size()));
    });
    bool all = true;
    for (int i = 0; i < COUNT && all; i++) {
        int v = -1;
        all = reader->route(v) && v == i;
    }
    EXPECT_TRUE(all);
    EXPECT_TRUE(reader->skiprecord());
    int next = 0;
    EXPECT_TRUE(reader->route(next));
    EXPECT_EQ(next, 77);
    feed.join();
}

// A bare record layer reading from a string of raw bytes.
struct RawSource {
    std::string bytes;
    size_t at = 0;
};

int readFrom(void *source, void *buf, int len) {
    auto *src = static_cast<RawSource *>(source);
    const size_t take = std::min(static_cast<size_t>(len), src->bytes.size() - src->at);
    if (take == 0) return -1;
    memcpy(buf, src->bytes.data() + src->at, take);
    src->at += take;
    return static_cast<int>(take);
}

// One record's reads through a handle, each answer or value noted: a word
// as the handle's own operation gives it, xdr_int's, four bytes lent in
// place (or, where none are lent, got), three raw bytes, a word past the
// record's end; then the skip and the next record's word.
std::vector<std::string> readThrough(XDR *x, const std::function<bool()> &skip) {
    std::vector<std::string> got;
    long word = 0;
    got.push_back(XDR_GETLONG(x, &word) ? std::to_string(word) : "fail");
    int v = 0;
    got.push_back(xdr_int(x, &v) ? std::to_string(v) : "fail");
    std::string lent(8, '\0');
    if (const int32_t *in = XDR_INLINE(x, 8))
        memcpy(lent.data(), in, 8);
    else if (!XDR_GETBYTES(x, lent.data(), 8))
        lent = "fail";
    got.push_back(lent);
    std::string raw(3, '\0');
    got.push_back(XDR_GETBYTES(x, raw.data(), 3) ? raw : "fail");
    got.push_back(xdr_int(x, &v) ? std::to_string(v) : "fail");
    got.push_back(xdr_int(x, &v) ? std::to_string(v) : "past the end");
    got.push_back(skip() ? "skipped" : "no skip");
    got.push_back(xdr_int(x, &v) ? std::to_string(v) : "fail");
    return got;
}

// The stream reads its records as the record layer reads them, wherever
// the first of two fragments ends: the same words (a word's unsigned value
// from the handle, xdr_int's signed one), the same bytes, the same end.
TEST_F(RecordPair, ReadsWhatTheRecordLayerReads) {
    const std::string body =
        words({0xFFFFFFFDu, 0x80000001u}) + "lent four" + words({42, 0x7FFFFFFFu});
    for (size_t cut = 1; cut <= body.size(); cut++) {
        SCOPED_TRACE(cut);
        const std::string bytes = words({static_cast<uint32_t>(cut)}) + body.substr(0, cut) +
                                  words({0x80000000u | static_cast<uint32_t>(body.size() - cut)}) +
                                  body.substr(cut) + words({0x80000004u, 9});
        RawSource source{bytes};
        XDR bare{};
        xdrrec_create(&bare, 4096, 4096, &source, readFrom, nullptr);
        bare.x_op = XDR_DECODE;
        ASSERT_TRUE(xdrrec_skiprecord(&bare));
        const auto expected = readThrough(&bare, [&] { return xdrrec_skiprecord(&bare) != 0; });
        xdr_destroy(&bare);

        ASSERT_EQ(writer->write(bytes.data(), static_cast<int>(bytes.size())),
                  static_cast<int>(bytes.size()));
        const auto got = readThrough(reader->xdrs(), [&] { return reader->skiprecord() != 0; });
        EXPECT_EQ(got, expected);
        ASSERT_TRUE(reader->skiprecord());
    }
}

TEST_F(RecordPair, ADisconnectedStreamAnswersMinusOne) {
    EXPECT_TRUE(writer->isEnabled());
    EXPECT_GE(writer->get_fd(), 0);
    writer->disconnect();
    EXPECT_FALSE(writer->isEnabled());
    EXPECT_EQ(writer->get_fd(), -1);
    char buf[4] = {};
    EXPECT_EQ(writer->read(buf, 4), -1);
    EXPECT_EQ(writer->recvfrom(buf, 4), -1);
    EXPECT_EQ(writer->write(buf, 4), -1);
    EXPECT_EQ(writer->send(buf, 4), -1);
    EXPECT_EQ(writer->sendto(buf, 4), -1);
    EXPECT_EQ(NetRecordStream::FileRecvFrom(writer, buf, 4), -1);
    EXPECT_EQ(NetRecordStream::FileSend(writer, buf, 4), -1);
    int v = 1;
    writer->route(v);
    EXPECT_FALSE(writer->endofrecord(TRUE));
}

TEST_F(RecordPair, ForwardsToItsDescriptor) {
    const char out[] = "abc";
    EXPECT_EQ(NetRecordStream::FileSend(writer, const_cast<char *>(out), 3), 3);
    char in[8] = {};
    EXPECT_EQ(NetRecordStream::FileRecvFrom(reader, in, sizeof(in)), 3);
    EXPECT_STREQ(in, "abc");
    EXPECT_EQ(writer->write("xy", 2), 2);
    EXPECT_EQ(reader->read(in, 2), 2);
    EXPECT_EQ(std::string(in, 2), "xy");
}

TEST_F(RecordPair, StartsWithTheDefaultSettings) {
    EXPECT_EQ(reader->getCommonVersion(), 234);
    EXPECT_EQ(reader->routeFlag(), 0);
    EXPECT_EQ(reader->refreshRoute(), UPDATE_OR_APPEND);
    EXPECT_EQ(reader->routeListLocate(), 2);
    EXPECT_EQ(reader->routeListOwner(), 2);
    EXPECT_EQ(reader->securityMethod(), SEC_NOT_SET);
    EXPECT_EQ(reader->idle_state, 0u);
    reader->routeFlag(0x32000083);
    reader->refreshRoute(CLEAR_LIST);
    reader->setCommonVersion(200);
    EXPECT_EQ(reader->routeFlag(), 0x32000083);
    EXPECT_EQ(reader->refreshRoute(), CLEAR_LIST);
    EXPECT_EQ(reader->getCommonVersion(), 200);
}

}  // namespace
