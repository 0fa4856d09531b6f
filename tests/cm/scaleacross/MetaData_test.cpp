// The stream forms of scale-across lists, both ways against the scripted
// central manager's own reading and writing: the list's form by the peer's
// version (counted below 200), each item's step id, and the wrapped item of
// the two for-scheduling kinds.
#include "cm/scaleacross/MetaData.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"
#include "lib/util/ContextList.h"
#include "tests/peers/ScriptedCentralManager.h"
#include "tests/support/LogCapture.h"

namespace {

// The parameter is the peer's version. The values 199 and 200 stand directly on either side of the
// change of form, with 181 and 234 further out. The tests pass the same value to the scripted
// manager, so both ends agree on the form.
class MetaDataFormTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        Thread::setup();
        registerMetaDataClasses();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        writer = std::make_unique<ZvStream>(new FileDesc(fds[0]));
        reader = std::make_unique<ZvStream>(new FileDesc(fds[1]));
        // The lists' form follows the version of the thread's peer.
        peer = new ZvMachine("metadata-peer");
        // This reference keeps the peer alive while the thread points at it; TearDown gives it
        // back.
        peer->get_ref("test");
        peer->setLastKnownVersion(GetParam());
        Thread::getThread()->setRemoteMachine(peer);
    }
    void TearDown() override {
        // The thread lets go of the peer first, since the machine may be gone after rel_ref() and
        // the thread's pointer would then dangle.
        Thread::getThread()->setRemoteMachine(nullptr);
        peer->rel_ref("test");
    }
    // One record written by write, read back by read.
    bool exchange(const std::function<bool(ZvStream &)> &write,
                  const std::function<bool(ZvStream &)> &read) {
        // One thread does both sides, writing first, so a record has to fit in what the socket
        // pair buffers. A false result can come from either side: a failed write returns before
        // anything is read.
        writer->encode();
        if (!write(*writer) || !writer->endofrecord(TRUE)) return false;
        reader->decode();
        bool ok = read(*reader);
        // Runs after a failed read too, so that the rest of a refused record is not left in front
        // of the next one.
        reader->skiprecord();
        return ok;
    }
    static ContextList<MetaData> *newList() {
        auto *l = new ContextList<MetaData>;
        l->notOwner();
        l->donotLocate();
        return l;
    }

    std::unique_ptr<ZvStream> writer;
    std::unique_ptr<ZvStream> reader;
    ZvMachine *peer = nullptr;
};

// T needs a default constructor and setStepId(). The caller gets a plain pointer and passes it to
// a list or to setMetaData().
template <class T>
T *made(const char *step_id) {
    T *m = new T;
    m->setStepId(string(step_id));
    return m;
}

TEST_P(MetaDataFormTest, ASentListReadsAsThePeerWritesIt) {
    std::unique_ptr<ContextList<MetaData>> list(newList());
    ContextList<MetaData>::cursor_t c = nullptr;
    auto *order = made<MetaOrderForScheduling>("s.1.0");
    order->setMetaData(made<MetaOrderStartStep>(""));
    list->insert_last(order, c);
    list->insert_last(made<MetaResponseForScheduling>("s.2.0"), c);
    list->insert_last(made<MetaResponseStepArrived>("s.3.0"), c);
    list->insert_last(made<MetaOrderSynchronize>(""), c);
    std::vector<MetaItem> read;
    ASSERT_TRUE(exchange(
        [&](ZvStream &s) { return list->routeFastPath(s) != 0; },
        [&](ZvStream &s) { return ScriptedCentralManager::readList(s, GetParam(), read); }));
    // Each MetaItem gives the type, the step id, the wrapped type and the wrapped step id. Only
    // the first item wraps a record; the second is of a wrapping kind too but was given none, so
    // it reads as wrapped type 0, like the plain ones.
    EXPECT_EQ(read, (std::vector<MetaItem>{
                        {ZV_MetaOrderForSchedulingType, "s.1.0", ZV_MetaOrderStartStepType, ""},
                        {ZV_MetaResponseForSchedulingType, "s.2.0", 0, ""},
                        {ZV_MetaResponseStepArrivedType, "s.3.0", 0, ""},
                        {ZV_MetaOrderSynchronizeType, "", 0, ""},
                    }));
}

TEST_P(MetaDataFormTest, AReceivedListMakesEachItemOfItsKind) {
    // A wrapper arrives in three ways: around a scale-across record, with wrapped type 0, and
    // around a task allocation. The last two must leave getMetaData() null while the wrapper
    // itself keeps its place, so four items written give four in the list.
    const std::vector<MetaItem> items = {
        {ZV_MetaOrderForSchedulingType, "s.1.0", ZV_MetaOrderSynchronizeType, "inner"},
        {ZV_MetaOrderForSchedulingType, "s.1.0", 0, ""},
        // No scale-across record: the wrapper holds nothing.
        {ZV_MetaResponseForSchedulingType, "s.2.0", ZV_TaskAllocationType, ""},
        {ZV_MetaOrderUnSynchronizeType, "", 0, ""},
    };
    std::unique_ptr<ContextList<MetaData>> list(newList());
    ASSERT_TRUE(exchange(
        [&](ZvStream &s) { return ScriptedCentralManager::writeList(s, GetParam(), items); },
        [&](ZvStream &s) { return list->routeFastPath(s) != 0; }));
    std::vector<MetaData *> got;
    list->to_vector(got);
    // The size is asserted before the items are indexed. Each dynamic_cast then proves the class
    // that was made, since it gives null for any other.
    ASSERT_EQ(got.size(), 4u);
    auto *first = dynamic_cast<MetaOrderForScheduling *>(got[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->stepId().c_str()), "s.1.0");
    auto *inner = dynamic_cast<MetaOrderSynchronize *>(first->getMetaData());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(std::string(inner->stepId().c_str()), "inner");
    ASSERT_NE(dynamic_cast<MetaOrderForScheduling *>(got[1]), nullptr);
    EXPECT_EQ(dynamic_cast<MetaOrderForScheduling *>(got[1])->getMetaData(), nullptr);
    ASSERT_NE(dynamic_cast<MetaResponseForScheduling *>(got[2]), nullptr);
    EXPECT_EQ(dynamic_cast<MetaResponseForScheduling *>(got[2])->getMetaData(), nullptr);
    EXPECT_NE(dynamic_cast<MetaOrderUnSynchronize *>(got[3]), nullptr);
}

TEST_P(MetaDataFormTest, AWrapperInsideAWrapperRefusesTheList) {
    LogCapture log(DBG_ALWAYS);
    // The inner type is itself a for-scheduling kind. One such item fails the list as a whole:
    // routeFastPath() gives 0 instead of dropping the item and going on.
    const std::vector<MetaItem> items = {
        {ZV_MetaOrderForSchedulingType, "s.1.0", ZV_MetaOrderForSchedulingType, "s.1.0"}};
    std::unique_ptr<ContextList<MetaData>> list(newList());
    EXPECT_FALSE(exchange(
        [&](ZvStream &s) { return ScriptedCentralManager::writeList(s, GetParam(), items); },
        [&](ZvStream &s) { return list->routeFastPath(s) != 0; }));
    // A failed write would make exchange() false as well, so this logged complaint is what ties
    // the failure to the reading side.
    EXPECT_TRUE(log->contains("A wrapped scale-across item of type"));
}

// Below 200 a list counts its items; from 200 on it ends with the
// terminator.
INSTANTIATE_TEST_SUITE_P(Versions, MetaDataFormTest, ::testing::Values(181, 199, 200, 234));

}  // namespace
