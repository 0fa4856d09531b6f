#include "lib/fwork/NetRecordStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/fwork/FileDesc.h"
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
