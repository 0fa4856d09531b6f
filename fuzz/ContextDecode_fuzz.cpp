// Feeds bytes from a peer to the context and context-list readers, as a
// transaction's body would reach them through an XDR memory stream.
//
// The first byte chooses how the bytes are read:
//   bit 0     the full form (0) or the fast form (1);
//   bits 1-2  the peer's version: none, 234, 199 or 99;
//   bit 3     a list whose element type has a class look-up by key;
//   bits 4-5  the refresh value the stream starts with.
// The receiving list already holds two items, so merges have something to
// match. What was read must be writable again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "lib/config/Machine.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/thread/Thread.h"
#include "lib/util/ContextList.h"

// An item with a key, a value and, in the full form, a list of its own.
class FuzzItem : public Context {
public:
    FuzzItem(int k = 0, int v = 0) : k(k), v(v) { attribute_list = ATTRIBUTES; }

    ZV_Type sub_type() override { return ZV_TaskAllocationType; }
    Element *key() { return Element::allocate_int(k); }
    int matches(Element *key) { return key->type() == ZV_IntegerType && key->to_int() == k; }
    int enableRoute() { return 1; }

    Element *fetch(ZV_Specification s) override {
        switch (s) {
            case ZV_VarJobNumber:
                return Element::allocate_int(k);
            case ZV_VarJobStepNumber:
                return Element::allocate_int(v);
            case ZV_VarJobSteps:
                return &nested;
            default:
                return Context::fetch(s);
        }
    }
    int decode(ZV_Specification s, NetStream &stream) override {
        if (s != ZV_VarJobSteps) return Context::decode(s, stream);
        Element *into = &nested;
        return Element::route_decode(stream, into);
    }
    // Only integers: a context element that insert accepts is lost by the
    // base decode, which cannot know whether insert kept it.
    int do_insert(ZV_Specification s, Element *e) override {
        if (e->type() != ZV_IntegerType) return Context::do_insert(s, e);
        if (s == ZV_VarJobNumber)
            k = e->to_int();
        else if (s == ZV_VarJobStepNumber)
            v = e->to_int();
        else
            return Context::do_insert(s, e);
        return 1;
    }
    int routeFastPath(NetStream &s) override { return s.route(k) && s.route(v); }

    static Context *create() { return new FuzzItem; }

    int k, v;
    ContextList<FuzzItem> nested;

private:
    static constexpr ZV_Specification ATTRIBUTES[] = {ZV_VarJobNumber, ZV_VarJobStepNumber,
                                                      ZV_VarJobSteps, ZV_SpecEnd};
};

// An item whose class keeps its objects by key, as clusters do.
class FuzzLocated : public FuzzItem {
public:
    using FuzzItem::FuzzItem;
    ZV_Type sub_type() override { return ZV_MetaDataType; }
    static Context *create() { return new FuzzLocated; }
    static FuzzLocated *locate(Element &key) {
        auto it = registry().find(key.to_int());
        if (it == registry().end()) return nullptr;
        it->second->get_ref("fuzz look-up");
        return it->second;
    }
    // Referenced for the life of the process.
    static std::map<int, FuzzLocated *> &registry() {
        static std::map<int, FuzzLocated *> *r = new std::map<int, FuzzLocated *>;
        return *r;
    }
};

// Another class: no list of FuzzItem may take it.
class FuzzOther : public Context {
public:
    ZV_Type sub_type() override { return ZV_TaskNodeAllocationType; }
    int routeFastPath(NetStream &s) override { return s.route(n); }
    static Context *create() { return new FuzzOther; }
    int n = 0;
};

namespace {

Machine *peer_machine;

template <class Item>
void readAndWriteBack(bool fast, refresh_values start, const uint8_t *data, size_t size) {
    ContextList<Item> list;
    typename ContextList<Item>::cursor_t cur = nullptr;
    list.insert_last(new Item(1, 1), cur);
    list.insert_last(new Item(2, 2), cur);
    std::vector<char> in(data, data + size);
    datum d{in.data(), static_cast<int>(in.size())};
    int rc;
    {
        ZvStream s(d, XDR_DECODE);
        s.refreshRoute(start);
        rc = fast ? list.routeFastPath(s) : list.route(s);
    }
    if (!rc) return;
    std::vector<char> out(size * 2 + 4096);
    datum o{out.data(), static_cast<int>(out.size())};
    ZvStream w(o, XDR_ENCODE);
    if (!(fast ? list.routeFastPath(w) : list.route(w))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A Thread object per thread, so that the calling thread can name its
    // peer, but no signal thread: the fuzzer's own signals (its time-out
    // alarm) must reach its handlers.
    Thread::origin_thread = new Thread(0, "fuzz");
    // Log lines are formatted but not kept.
    static PrinterToBuffer *quiet = new PrinterToBuffer;
    quiet->setEnabled(DBG_ALWAYS | DBG_ROUTING);
    Printer::setDefPrinter(quiet);
    context_factory().add_context_allocator(ZV_TaskAllocationType, FuzzItem::create);
    context_factory().add_context_allocator(ZV_MetaDataType, FuzzLocated::create);
    context_factory().add_context_allocator(ZV_TaskNodeAllocationType, FuzzOther::create);
    for (int k : {1, 3}) {
        FuzzLocated *known = new FuzzLocated(k, k);
        known->get_ref("fuzz registry");
        FuzzLocated::registry()[k] = known;
    }
    peer_machine = new Machine("fuzz.peer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    static const int versions[] = {-1, 234, 199, 99};
    int version = versions[(mode >> 1) & 3];
    if (version < 0) {
        Thread::getThread()->setRemoteMachine(nullptr);
    } else {
        peer_machine->setLastKnownVersion(version);
        Thread::getThread()->setRemoteMachine(peer_machine);
    }
    static_cast<PrinterToBuffer *>(Printer::defPrinter())->clear();
    bool fast = mode & 1;
    refresh_values start = static_cast<refresh_values>((mode >> 4) & 3);
    if (mode & 8) {
        readAndWriteBack<FuzzLocated>(fast, start, data + 1, size - 1);
        // Reading into a looked-up object changed it: start the next run afresh.
        for (auto &[k, known] : FuzzLocated::registry()) {
            known->nested.clearList();
            known->k = known->v = k;
        }
    } else {
        readAndWriteBack<FuzzItem>(fast, start, data + 1, size - 1);
    }
    return 0;
}
