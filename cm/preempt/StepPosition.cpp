#include "cm/preempt/StepPosition.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/util/CString.h"

// See the members' order.
static_assert(sizeof(StepPosition) <= 128);

struct StepPosition::WalkStart {
    Node *node = nullptr;
    UiList<Node>::cursor_t nc = nullptr;
    Task *task = nullptr;
    UiList<Task>::cursor_t tc = nullptr;
    ZvResourceReq *req = nullptr;
    UiList<ZvResourceReq>::cursor_t rc = nullptr;

    // Each link from the one before it.
    void findNode(cmStep *step) { node = step->getFirstNode(nc); }
    void findTask() {
        if (node != nullptr) task = node->getFirstTask(tc);
    }
    void findReq() {
        if (task != nullptr) req = task->getFirstResourceReq(rc);
    }
};

StepPosition::StepPosition(ResourceUpdatingContainer *container, int index, Unwalked)
    : position(index), ruc(container) {
    findStep(container);
}

StepPosition::StepPosition(ResourceUpdatingContainer *container, int index)
    : StepPosition(container, index, Unwalked{}) {
    if (cm_step == nullptr) return;
    readRecords();
    WalkStart start;
    start.findNode(cm_step);
    start.findTask();
    start.findReq();
    readWeights(start);
}

void StepPosition::makePositions(const std::vector<ResourceUpdatingContainer *> &containers,
                                 std::vector<StepPosition> &out) {
    // Enough candidates for their misses to overlap, few enough for the
    // lines of one link to stay in the cache until the next is read.
    constexpr size_t GROUP = 8;
    out.reserve(out.size() + containers.size());
    WalkStart start[GROUP];
    for (size_t first = 0; first < containers.size(); first += GROUP) {
        const size_t count = std::min(GROUP, containers.size() - first);
        // The next group's containers, the first link of its chains, are
        // on their way while this group is walked.
        const size_t next = std::min(first + 2 * GROUP, containers.size());
        for (size_t k = first + count; k < next; k++) __builtin_prefetch(containers[k]);
        StepPosition *group = out.data() + out.size();
        for (size_t k = 0; k < count; k++)
            out.emplace_back(containers[first + k], static_cast<int>(first + k), Unwalked{});
        for (size_t k = 0; k < count; k++) {
            start[k] = WalkStart{};
            if (group[k].cm_step == nullptr) continue;
            group[k].readRecords();
            start[k].findNode(group[k].cm_step);
        }
        for (size_t k = 0; k < count; k++) start[k].findTask();
        for (size_t k = 0; k < count; k++) start[k].findReq();
        for (size_t k = 0; k < count; k++)
            if (group[k].cm_step != nullptr) group[k].readWeights(start[k]);
    }
}

void StepPosition::findStep(ResourceUpdatingContainer *container) {
    switch (container->type()) {
        case ResourceUpdatingContainer::CM_STEP:
            cm_step = static_cast<ResourceUpdatingCMStepContainer *>(container)->cm_step;
            step_type = 1;
            return;
        case ResourceUpdatingContainer::STARTING_CM_STEP:
            cm_step = static_cast<ResourceUpdatingStartingCMStepContainer *>(container)
                          ->s_step_c->cm_step;
            step_type = 2;
            return;
        case ResourceUpdatingContainer::TOP_DOG_STEP:
            cm_step = static_cast<ResourceUpdatingTopDogContainer *>(container)->top_dog->cm_step;
            step_type = 3;
            return;
        case ResourceUpdatingContainer::LIST: {
            auto *list = static_cast<ResourceUpdatingContainerList *>(container);
            ResourceUpdatingContainer *first = list->empty() ? nullptr : list->front();
            if (first != nullptr && first->type() == ResourceUpdatingContainer::CM_STEP) {
                cm_step = static_cast<ResourceUpdatingCMStepContainer *>(first)->cm_step;
                step_type = 1;
            } else if (first != nullptr &&
                       first->type() == ResourceUpdatingContainer::STARTING_CM_STEP) {
                cm_step = static_cast<ResourceUpdatingStartingCMStepContainer *>(first)
                              ->s_step_c->cm_step;
                step_type = 2;
            } else {
                dprintfx(DBG_ALWAYS,
                         "BF PR: ERROR - StepPosition constructor received LIST with RUC of "
                         "unsupported type!\n");
            }
            return;
        }
        default:
            dprintfx(DBG_ALWAYS,
                     "BF PR: ERROR - StepPosition constructor received RUC of unsupported "
                     "type!\n");
            return;
    }
}

void StepPosition::readRecords() {
    user_rec = cm_step->user_rec;
    group_rec = cm_step->group_rec;
    class_rec = cm_step->class_rec;
    schedd = cm_step->cm_machine;
    const char *id = cm_step->id();
    const size_t length = std::strlen(id);
    id_length = static_cast<uint32_t>(length);
    std::memcpy(id_start, id, std::min(length, ID_START));
    last_preempt = cm_step->preemptStartTime();
    preempt_count = cm_step->preempts();
    in_set = cm_step->stepVars().coschedule();
}

void StepPosition::readWeights(const WalkStart &start) {
    int64_t initiators = 0;
    UiList<Node>::cursor_t nc = start.nc;
    // The first node's first task and that task's first requirement come
    // from start; the others are found here.
    bool first = true;
    for (Node *n = start.node; n != nullptr; n = cm_step->getNextNode(nc)) {
        // The instances of the node's tasks that are not master tasks.
        int per_instance = 0;
        UiList<Task>::cursor_t tc = start.tc;
        Task *t = first ? start.task : n->getFirstTask(tc);
        for (; t != nullptr; t = n->getNextTask(tc)) {
            if (t->taskType() != Task::MASTER) per_instance += t->instances();
            UiList<ZvResourceReq>::cursor_t rc = start.rc;
            ZvResourceReq *r = first ? start.req : t->getFirstResourceReq(rc);
            first = false;
            for (; r != nullptr; r = t->getNextResourceReq(rc)) {
                if (kept_count < KEPT)
                    kept[kept_count++] = r;
                else
                    past_kept = true;
            }
        }
        first = false;
        initiators += static_cast<int64_t>(n->maxInstances()) * per_instance;
        machines += n->machineCount();
    }
    max_initiators = initiators > INT_MAX ? INT_MAX : static_cast<int>(initiators);
}

// The step's own text: read in the step's line that holds its length, a
// line the walk reads already.
const char *StepPosition::id() const {
    return cm_step != nullptr ? cm_step->id() : nullptr;
}

ZvResourceReq *StepPosition::resourceReq(const char *name) const {
    return resourceReq(name, std::strlen(name));
}

ZvResourceReq *StepPosition::resourceReq(const std::string &name) const {
    return resourceReq(name.c_str(), name.size());
}

namespace {

// Whether the length bytes at a and b agree. From 4 to 16 bytes, as most
// names are, by two fixed-size comparisons that may overlap, made inline:
// a call costs more than comparing them.
bool sameBytes(const char *a, const char *b, size_t length) {
    if (length >= 4 && length <= 8)
        return std::memcmp(a, b, 4) == 0 && std::memcmp(a + length - 4, b + length - 4, 4) == 0;
    if (length > 8 && length <= 16)
        return std::memcmp(a, b, 8) == 0 && std::memcmp(a + length - 8, b + length - 8, 8) == 0;
    return std::memcmp(a, b, length) == 0;
}

// Whether r is named name: the same bytes, else the same ignoring case. The
// one that is is set to placement level 0.
bool named(ZvResourceReq *r, const char *name, size_t length) {
    const string &own = r->name();
    const bool same =
        static_cast<size_t>(own.length()) == length && sameBytes(own.c_str(), name, length);
    if (!same && strcasecmpx(own.c_str(), name) != 0) return false;
    // At level 0 already, setting it would only make the level's entry,
    // which reading or setting the state makes as well.
    if (r->mpl_id() != 0) r->set_mpl_id(0);
    return true;
}

}  // namespace

inline ZvResourceReq *StepPosition::findReq(const char *name, size_t length) const {
    for (int i = 0; i < kept_count; i++)
        if (named(kept[i], name, length)) return kept[i];
    return past_kept ? findPastKept(name, length) : nullptr;
}

ZvResourceReq *StepPosition::findPastKept(const char *name, size_t length) const {
    // Those kept were the first of the walk: the rest follow them in it.
    int passed = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = cm_step->getFirstNode(nc); n != nullptr; n = cm_step->getNextNode(nc)) {
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc)) {
            UiList<ZvResourceReq>::cursor_t rc = nullptr;
            for (ZvResourceReq *r = t->getFirstResourceReq(rc); r != nullptr;
                 r = t->getNextResourceReq(rc))
                if (passed++ >= kept_count && named(r, name, length)) return r;
        }
    }
    return nullptr;
}

ZvResourceReq *StepPosition::resourceReq(const char *name, size_t length) const {
    return findReq(name, length);
}

void StepPosition::holdings(const std::vector<StepPosition *> &positions, const char *name,
                            size_t length, std::span<uint64_t> held) {
    for (const StepPosition *p : positions) {
        uint64_t holds = 0;
        // Looked up whatever the count, as the one found is set to level 0.
        const ZvResourceReq *r = p->cm_step != nullptr ? p->findReq(name, length) : nullptr;
        if (r != nullptr && p->max_initiators > 0)
            holds = static_cast<uint64_t>(p->max_initiators) * r->amount();
        held[static_cast<size_t>(p->position)] = holds;
    }
}

namespace {

// A position with a step and its index. Its identifier's first 8 bytes
// past the prefix that every identifier shares are read as one big-endian
// number (bytes after the end are 0): byte-wise order compares the numbers
// first and reads the texts after them only when they are equal.
struct IdKey {
    const StepPosition *p;
    uint32_t at;  // p's index, read here in rank order instead of through p
};

// The text after the identifier's first 8 bytes past shared.
const char *tailOf(const IdKey &k, size_t shared) {
    return k.p->id() + shared + std::min<size_t>(8, k.p->idLength() - shared);
}

// The 8 bytes at t as one big-endian number, in one load.
uint64_t bigEndian(const char *t) {
    uint64_t v;
    std::memcpy(&v, t, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// The index of the first byte of a word read from memory that is not 0.
int firstByteSet(uint64_t x) {
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(x) / 8;
    else
        return std::countl_zero(x) / 8;
}

// The length of the prefix every identifier shares: over the copies of
// their first bytes, compared a word at a time (the bytes after an end are
// 0 in every copy), then over the text of one whose copy agrees to its
// end.
size_t sharedPrefix(std::span<const IdKey> ids) {
    if (ids.empty()) return 0;
    const StepPosition *first = ids[0].p;
    static_assert(StepPosition::ID_START == 16);
    uint64_t first_words[2];
    std::memcpy(first_words, first->idStart(), sizeof first_words);
    size_t shared = first->idLength();
    for (const IdKey &k : ids) {
        uint64_t words[2];
        std::memcpy(words, k.p->idStart(), sizeof words);
        const uint64_t low = words[0] ^ first_words[0], high = words[1] ^ first_words[1];
        const size_t differ = low != 0    ? firstByteSet(low)
                              : high != 0 ? 8 + firstByteSet(high)
                                          : StepPosition::ID_START;
        const size_t copied = std::min(shared, StepPosition::ID_START);
        size_t i = std::min(differ, copied);
        if (i == copied)
            while (i < shared && k.p->id()[i] == first->id()[i]) i++;
        shared = i;
    }
    return shared;
}

// Counts from's keys by digit (below buckets) into start, each bucket's
// count then made its start. With several ways the quarters are counted
// and placed side by side, each bucket holding the first quarter's keys,
// then the second's: the increments of one bucket by neighbouring keys do
// not wait for one another. Returns the most keys one bucket of one way
// holds.
template <size_t WAYS, class T, class Digit>
uint32_t countByDigit(std::span<const T> from, size_t buckets, Digit digit,
                      std::vector<uint32_t> &start) {
    const size_t n = from.size();
    const size_t part = n / WAYS;
    start.assign(buckets * WAYS, 0);
    for (size_t i = 0; i < part; i++)
        for (size_t w = 0; w < WAYS; w++) start[digit(from[w * part + i]) * WAYS + w]++;
    for (size_t i = WAYS * part; i < n; i++) start[digit(from[i]) * WAYS + WAYS - 1]++;
    uint32_t next = 0, most = 0;
    for (uint32_t &s : start) {
        const uint32_t c = s;
        s = next;
        next += c;
        most = std::max(most, c);
    }
    return most;
}

// Places from's keys into to by digit, as countByDigit counted them, equal
// digits in their order; start ends as each bucket's end.
template <size_t WAYS, class T, class Digit>
void placeCounted(std::span<const T> from, T *to, Digit digit, std::vector<uint32_t> &start) {
    const size_t n = from.size();
    const size_t part = n / WAYS;
    for (size_t i = 0; i < part; i++)
        for (size_t w = 0; w < WAYS; w++) {
            const T &k = from[w * part + i];
            to[start[digit(k) * WAYS + w]++] = k;
        }
    for (size_t i = WAYS * part; i < n; i++)
        to[start[digit(from[i]) * WAYS + WAYS - 1]++] = from[i];
}

// Both: from's keys placed into to by digit, equal digits in their order.
// T is the type of to, from any range of it.
template <size_t WAYS, class T, class Digit>
uint32_t placeByDigit(std::type_identity_t<std::span<const T>> from, T *to, size_t buckets,
                      Digit digit, std::vector<uint32_t> &start) {
    const uint32_t most = countByDigit<WAYS>(from, buckets, digit, start);
    placeCounted<WAYS>(from, to, digit, start);
    return most;
}

// The same for digits that should lie below buckets, counted with one
// more bucket for any that do not: placed only when none is found there.
template <size_t WAYS, class T, class Digit>
bool placeWithin(std::type_identity_t<std::span<const T>> from, T *to, size_t buckets, Digit digit,
                 std::vector<uint32_t> &start) {
    auto counted = [&digit, buckets](const T &k) { return std::min<uint64_t>(digit(k), buckets); };
    countByDigit<WAYS>(from, buckets + 1, counted, start);
    // The start of the bucket past the others: every key before it.
    if (start[buckets * WAYS] != from.size()) return false;
    placeCounted<WAYS>(from, to, digit, start);
    return true;
}

void insertionSort(KeyedPosition *first, KeyedPosition *last) {
    for (KeyedPosition *i = first + 1; i < last; i++) {
        const KeyedPosition k = *i;
        KeyedPosition *j = i;
        for (; j > first && j[-1].key > k.key; j--) *j = j[-1];
        *j = k;
    }
}

// The buckets by the highest bits in which the keys differ: 2,048 of them.
constexpr int BUCKET_BITS = 11;
// Buckets of at most this many keys are sorted by insertion.
constexpr uint32_t INSERTED = 32;

// Sorts the keyed runs between the ends in start (the buckets' ends, in
// order), each by key, equal keys keeping their order; biggest is the
// most keys one holds. Small buckets: one insertion pass over all of them,
// since no key moves past its bucket's start; one branch per key, where a
// pass per bucket takes one per bucket and mispredicts on their sizes.
void sortBuckets(KeyedPosition *keyed, size_t n, const std::vector<uint32_t> &start,
                 uint32_t biggest) {
    if (biggest <= INSERTED) {
        insertionSort(keyed, keyed + n);
        return;
    }
    uint32_t begin = 0;
    for (const uint32_t end : start) {
        if (end - begin > INSERTED)
            std::stable_sort(
                keyed + begin, keyed + end,
                [](const KeyedPosition &a, const KeyedPosition &b) { return a.key < b.key; });
        else if (end - begin > 1)
            insertionSort(keyed + begin, keyed + end);
        begin = end;
    }
}

// Sorts identifier heads by key, equal heads keeping their order (each
// k.at the index of k, below the count; differing, not 0, the bits in
// which some heads differ), into sorted, room for as many, by buckets of
// their highest differing bits, then within the buckets: about half as
// many buckets as heads (at most 2^BUCKET_BITS), since the pass over the
// counts costs per bucket and a bucket of a few heads costs no more than
// an empty one.
// Text leaves most bits of a byte alike (a digit differs in its low 4), so
// the bucket is cut from the heads byte by byte, from the highest
// differing bit of each byte to its lowest, until it has those bits: the
// buckets then spread the heads instead of holding them in a few, and only
// the highest bytes are cut.
void sortHeads(std::span<const KeyedPosition> keyed, uint64_t differing, KeyedPosition *sorted) {
    // Per byte with differing bits, until the bucket has its bits: where
    // its span starts and its width.
    const int wanted =
        std::clamp(static_cast<int>(std::bit_width(keyed.size())) - 1, 1, BUCKET_BITS);
    int low[8], width[8], spans = 0, bits = 0;
    for (int shift = 56; shift >= 0 && bits < wanted; shift -= 8) {
        const unsigned d = differing >> shift & 0xff;
        if (d == 0) continue;
        low[spans] = shift + std::countr_zero(d);
        width[spans] = std::bit_width(d) - std::countr_zero(d);
        bits += width[spans];
        spans++;
    }
    const int cut = std::max(bits - wanted, 0);
    // Cut once per head, by the head's index: the placing reads it twice.
    const auto bucket_of = std::make_unique_for_overwrite<uint16_t[]>(keyed.size());
    for (const KeyedPosition &k : keyed) {
        uint64_t dense = 0;
        for (int i = 0; i < spans; i++)
            dense = dense << width[i] | (k.key >> low[i] & ((uint64_t{1} << width[i]) - 1));
        bucket_of[k.at] = static_cast<uint16_t>(dense >> cut);
    }
    std::vector<uint32_t> start;
    const uint32_t biggest = placeByDigit<1>(
        keyed, sorted, size_t{1} << (bits - cut),
        [&bucket_of](const KeyedPosition &k) { return bucket_of[k.at]; }, start);
    sortBuckets(sorted, keyed.size(), start, biggest);
}

}  // namespace

void stableSortByKey(std::vector<KeyedPosition> &keyed) {
    const size_t n = keyed.size();
    uint64_t least = ~uint64_t{0}, most = 0, any = 0, every = ~uint64_t{0};
    for (const KeyedPosition &k : keyed) {
        least = std::min(least, k.key);
        most = std::max(most, k.key);
        any |= k.key;
        every &= k.key;
    }
    if (least >= most) return;
    std::vector<KeyedPosition> spare(n);
    std::vector<uint32_t> start;
    // Keys within about the count of one another: one counting pass by
    // their distance from the least.
    if (most - least < std::max<uint64_t>(n, 256)) {
        const size_t buckets = most - least + 1;
        auto digit = [least](const KeyedPosition &k) { return k.key - least; };
        if (buckets <= 256)
            placeByDigit<4>(keyed, spare.data(), buckets, digit, start);
        else
            placeByDigit<1>(keyed, spare.data(), buckets, digit, start);
        keyed.swap(spare);
        return;
    }
    const uint64_t differing = any ^ every;
    int passes = 0;
    for (int shift = 0; shift < 64; shift += 8) passes += (differing >> shift & 0xff) != 0;
    // A pass per byte in which the keys differ, least significant first.
    if (passes <= 3) {
        for (int shift = 0; shift < 64; shift += 8) {
            if ((differing >> shift & 0xff) == 0) continue;
            placeByDigit<4>(
                keyed, spare.data(), 256,
                [shift](const KeyedPosition &k) { return k.key >> shift & 0xff; }, start);
            keyed.swap(spare);
        }
        return;
    }
    // Many bytes: buckets by the highest bits in which the keys differ (the
    // bits above them are the same in every key, so the buckets keep the
    // keys' order), then sorted within them.
    const int width = std::bit_width(differing);
    const int bits = std::min(width, BUCKET_BITS);
    const int shift = width - bits;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    const uint32_t biggest = placeByDigit<1>(
        keyed, spare.data(), size_t{1} << bits,
        [shift, mask](const KeyedPosition &k) { return k.key >> shift & mask; }, start);
    keyed.swap(spare);
    sortBuckets(keyed.data(), keyed.size(), start, biggest);
}

void stableOrderByKey(const std::vector<uint32_t> &order, std::span<const uint64_t> key_of,
                      std::vector<uint32_t> &out) {
    // Over every key in sequence, not through order: bounds that hold
    // order's keys, found without a load that waits on an index. Four
    // bounds side by side, so that each comparison waits on the one four
    // keys back instead of the last.
    constexpr size_t LANES = 4;
    uint64_t lowest[LANES], highest[LANES];
    std::fill_n(lowest, LANES, ~uint64_t{0});
    std::fill_n(highest, LANES, 0);
    const size_t keys = key_of.size();
    size_t at = 0;
    for (; at + LANES <= keys; at += LANES)
        for (size_t l = 0; l < LANES; l++) {
            lowest[l] = std::min(lowest[l], key_of[at + l]);
            highest[l] = std::max(highest[l], key_of[at + l]);
        }
    for (; at < keys; at++) {
        lowest[0] = std::min(lowest[0], key_of[at]);
        highest[0] = std::max(highest[0], key_of[at]);
    }
    stableOrderByKey(order, key_of, *std::min_element(lowest, lowest + LANES),
                     *std::max_element(highest, highest + LANES), out);
}

void stableOrderByKey(const std::vector<uint32_t> &order, std::span<const uint64_t> key_of,
                      uint64_t least, uint64_t most, std::vector<uint32_t> &out) {
    const size_t n = order.size();
    const size_t first = out.size();
    out.resize(first + n);
    // Few distinct keys: the indices counted and placed by key at once.
    if (n == 0 || most - least < std::max<uint64_t>(n, 256)) {
        const size_t buckets = n == 0 ? 1 : most - least + 1;
        auto digit = [&key_of, least](uint32_t at) { return key_of[at] - least; };
        std::vector<uint32_t> start;
        if (buckets <= 256 ? placeWithin<4>(order, out.data() + first, buckets, digit, start)
                           : placeWithin<1>(order, out.data() + first, buckets, digit, start))
            return;
        // A key outside the bounds given: counted apart, not out of range,
        // and the order made with the keys' own bounds.
        assert(!"a key outside the bounds given");
        out.resize(first);
        stableOrderByKey(order, key_of, out);
        return;
    }
    std::vector<KeyedPosition> keyed;
    keyed.reserve(n);
    for (const uint32_t at : order) keyed.push_back({key_of[at], at});
    stableSortByKey(keyed);
    for (size_t i = 0; i < n; i++) out[first + i] = keyed[i].at;
}

StepTieBreaks::StepTieBreaks(const std::vector<StepPosition *> &positions) {
    // The bounds of the preemption counts and times in the same pass, which
    // writes into room made for every position and makes no call: with a
    // call in it (a vector's growth) the bounds would be kept in memory,
    // stored and read again for each position. Written before they are
    // read: not zeroed first.
    const size_t all = positions.size();
    const auto id_buffer = std::make_unique_for_overwrite<IdKey[]>(all);
    const auto stepless_buffer = std::make_unique_for_overwrite<uint32_t[]>(all);
    size_t n = 0, without = 0;
    int64_t least_count = INT64_MAX, most_count = INT64_MIN;
    int64_t least_time = INT64_MAX, most_time = INT64_MIN;
    for (const StepPosition *p : positions) {
        const auto at = static_cast<uint32_t>(p->position);
        if (p->cm_step == nullptr) {
            stepless_buffer[without++] = at;
            continue;
        }
        id_buffer[n++] = {p, at};
        least_count = std::min<int64_t>(least_count, p->preempts());
        most_count = std::max<int64_t>(most_count, p->preempts());
        least_time = std::min<int64_t>(least_time, p->preemptStartTime());
        most_time = std::max<int64_t>(most_time, p->preemptStartTime());
    }
    stepless.assign(stepless_buffer.get(), stepless_buffer.get() + without);
    const std::span<const IdKey> ids(id_buffer.get(), n);
    const size_t shared = sharedPrefix(ids);
    // Both copies written whole before they are read: not zeroed first.
    const auto key_copies = std::make_unique_for_overwrite<KeyedPosition[]>(2 * n);
    KeyedPosition *const keyed = key_copies.get();
    uint64_t any = 0, every = ~uint64_t{0};
    for (size_t i = 0; i < n; i++) {
        const IdKey &k = ids[i];
        uint64_t head = 0;
        if (shared + 8 <= StepPosition::ID_START) {
            head = bigEndian(k.p->idStart() + shared);
        } else {
            const char *t = k.p->id() + shared;
            for (int taken = 0; taken < 8 && t[taken] != '\0'; taken++)
                head |= uint64_t{static_cast<unsigned char>(t[taken])} << (56 - 8 * taken);
        }
        keyed[i] = {head, static_cast<uint32_t>(i)};
        any |= head;
        every &= head;
    }
    // Keyed in place order: equal numbers keep it.
    KeyedPosition *ranked = keyed;
    if (any != every) {
        ranked = keyed + n;
        sortHeads({keyed, n}, any ^ every, ranked);
    }
    // Equal numbers, seldom found: the texts after them decide.
    bool equal = false;
    for (size_t i = 1; i < n; i++) equal |= ranked[i].key == ranked[i - 1].key;
    for (size_t i = 0; equal && i < n;) {
        size_t j = i + 1;
        while (j < n && ranked[j].key == ranked[i].key) j++;
        if (j - i > 1)
            std::stable_sort(ranked + i, ranked + j,
                             [&ids, shared](const KeyedPosition &a, const KeyedPosition &b) {
                                 return std::strcmp(tailOf(ids[a.at], shared),
                                                    tailOf(ids[b.at], shared)) < 0;
                             });
        i = j;
    }
    by_id.resize(n);
    for (size_t i = 0; i < n; i++) by_id[i] = ids[ranked[i].at].at;

    // Fewest preemptions, then the earliest last preemption, equal ones in
    // identifier order: by_id ordered stably by one number of both above
    // their least values when it fits, else by the time, then by the count.
    // The numbers are set by position (0 for a position without a step,
    // which by_id does not hold, but the bounds' pass reads), the others
    // written before they are read: key_of is not zeroed first.
    auto above = [](int64_t v, int64_t least) {
        return static_cast<uint64_t>(v) - static_cast<uint64_t>(least);
    };
    const int time_bits = n == 0 ? 0 : std::bit_width(above(most_time, least_time));
    const int count_bits = n == 0 ? 0 : std::bit_width(above(most_count, least_count));
    const auto key_buffer = std::make_unique_for_overwrite<uint64_t[]>(positions.size());
    const std::span<uint64_t> key_of(key_buffer.get(), positions.size());
    for (const uint32_t at : stepless) key_of[at] = 0;
    by_preemption.reserve(n);
    if (time_bits + count_bits <= 64) {
        for (const IdKey &k : ids) {
            const uint64_t count = above(k.p->preempts(), least_count);
            key_of[k.at] = (time_bits == 64 ? 0 : count << time_bits) |
                           above(k.p->preemptStartTime(), least_time);
        }
        // Every number lies between 0 and both largest parts together.
        const uint64_t most_time_part = n == 0 ? 0 : above(most_time, least_time);
        const uint64_t most_count_part =
            n == 0 || time_bits == 64 ? 0 : above(most_count, least_count) << time_bits;
        const uint64_t most = most_count_part | most_time_part;
        stableOrderByKey(by_id, key_of, 0, most, by_preemption);
    } else {
        for (const IdKey &k : ids) key_of[k.at] = above(k.p->preemptStartTime(), least_time);
        std::vector<uint32_t> by_time;
        by_time.reserve(n);
        stableOrderByKey(by_id, key_of, by_time);
        for (const IdKey &k : ids) key_of[k.at] = above(k.p->preempts(), least_count);
        stableOrderByKey(by_time, key_of, by_preemption);
    }
}
