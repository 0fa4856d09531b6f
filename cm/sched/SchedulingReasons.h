// Texts of the reasons why steps were not scheduled, shared by the
// scheduler kinds; set up before main with two empty texts. The checks that
// refuse a step add their reasons; whoever reports for the step does so
// before the next step's checks run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cm/sched/SharedText.h"
#include "lib/thread/Mutex.h"
#include "lib/util/String.h"

class SchedulingReasons {
public:
    // Adds the text unless an equal one is present.
    static void addReason(const string &reason);
    // The same for a text of length bytes the caller keeps: copied only
    // when it is added.
    static void addReason(const char *text, int length);
    // A text with its hashOf, kept to be added again: the reasons share
    // its bytes.
    struct HashedText {
        SharedText text;
        size_t hash = 0;
        // The same text: this one, or one of the same bytes.
        bool sameAs(const HashedText &other) const {
            return hash == other.hash && (text.c_str() == other.text.c_str() ||
                                          (text.length() == other.text.length() &&
                                           std::memcmp(text.c_str(), other.text.c_str(),
                                                       static_cast<size_t>(text.length())) == 0));
        }
    };
    // Adds each text in order unless an equal one is present.
    static void addReasons(const std::vector<HashedText> &texts);
    // The same for texts the caller keeps, under one taking of the lock.
    static void addReasons(const std::vector<const HashedText *> &texts);
    // The same for one text kept with its hash.
    static void addReason(const HashedText &text);
    static size_t hashOf(const string &text);
    // The texts in order, each with its hash, to be added again later.
    static std::vector<HashedText> hashed(std::vector<string> texts);
    // A run of texts to be added again as a whole, its distinct texts and
    // their report made once: added to an empty list it becomes the list's
    // start without a text added or joined; added to the same list as the
    // time before, it makes the list it made then.
    struct Joined;
    static std::shared_ptr<const Joined> join(std::vector<HashedText> texts);
    // The run join would make of run's texts followed by more, held as
    // run's parts and a part of more: run's texts are neither copied nor
    // joined again but for its last few parts, shorter than twice more's,
    // made one with it.
    static std::shared_ptr<const Joined> joinAfter(const std::shared_ptr<const Joined> &run,
                                                   std::vector<HashedText> more);
    // Appends the run's texts as given, in order, through all its parts.
    static void appendAdded(const Joined &run, std::vector<HashedText> &out);
    // Adds the run's texts in order, each unless an equal one is present;
    // they are seen added as given (reason_capture).
    static void addJoined(const std::shared_ptr<const Joined> &run);
    // Whether no two of runs (null or empty for none) share a text and no
    // text of theirs begins with start.
    static bool runsApart(const std::vector<std::shared_ptr<const Joined>> &runs,
                          std::string_view start);
    // Adds runs[0], the first text, runs[1], the second, and so on through
    // the last run (one more than the texts; the i-th text is start
    // followed by the i-th of ends, each ended by a NUL), as addJoined and
    // addReason would one after another, when no text is held and a few
    // texts at most come before the first run holding any; else adds
    // nothing and returns false. The caller knows the texts distinct and
    // runsApart(runs, s) for some s that start begins with: then no text or
    // run added is held before it, and each is held as it is, without a
    // look.
    static bool addApart(const std::vector<std::shared_ptr<const Joined>> &runs,
                         std::string_view start, const std::string &ends);
    // Whether no text is held: a run added now becomes the list's start.
    static bool empty();
    // Appends every text, in order and without separators, then forgets
    // them all.
    static void getReport(string &out);
    // Forgets every text, as a report does, making none: for what an
    // earlier step left.
    static void clear();
    // The text held followed by the report, in parts read in order, then
    // forgets every text, as getReport does: a joined start's reports are
    // handed over shared, not copied, with the texts around them in parts
    // of their own.
    static std::vector<std::shared_ptr<const string>> takeReport(const string &held);
    // Appends every text, in order, each after ">:", keeping them; out ends
    // without any line break, also none it held before.
    static void getAllReason(string &out);

    // The texts in order: a few held before a joined run, the run's, then
    // those added after it, with more runs held whole among them. Read and
    // written under reasons_lock, as `reasons`.
    class List {
    public:
        explicit List(size_t n) : _rest(n) {}
        size_t size() const;
        const SharedText &operator[](size_t i) const;
        void clear();
        void assign(size_t n, const SharedText &text);

    private:
        friend class SchedulingReasons;
        // A run added whole after the first `at` texts of _rest: none of
        // its texts is among those held before it.
        struct Placed {
            size_t at = 0;
            std::shared_ptr<const Joined> run;
        };
        // Before the run: the texts a list of a few held when the run was
        // added, none of them among its texts (only with a run).
        std::vector<HashedText> _head;
        std::shared_ptr<const Joined> _front;  // null for none
        std::vector<SharedText> _rest;
        std::vector<Placed> _placed;  // in order, only with a front
        size_t _placed_texts = 0;     // theirs, all parts
        uint64_t _emptied = 0;        // counts clear and assign, for the index
    };
    static List reasons GUARDED_BY(reasons_lock);
    static Mutex reasons_lock;

private:
    static size_t hashOf(const char *text, int length);
    // Adds each of texts (HashedText or pointers to them) as addReasons does.
    template <class Texts>
    static void addAll(const Texts &texts);
    // Adds the text of length bytes, which hashes to hash, unless an equal
    // one is present: shared when it is kept (non-null), else copied.
    static void addLocked(const char *text, int length, size_t hash, const SharedText *kept)
        REQUIRES(reasons_lock);

    // The positions of the texts added after the joined run,
    // reasons._rest[0 .. indexed), by their hashes, so that a placement that
    // refuses thousands of machines adds each reason in constant time
    // without a second copy of its text. Code that empties or refills
    // reasons directly is caught up with at the next add. Open addressing in
    // a power-of-two table: a slot is empty unless it holds the current
    // stamp, so forgetting every position is one increment and an add
    // allocates nothing while the table is large enough.
    struct Slot {
        size_t hash = 0;
        size_t position = 0;
        uint64_t stamp = 0;
    };
    static void forgetLocked() REQUIRES(reasons_lock);
    // Makes room for one more position than indexed.
    static void growIndexLocked() REQUIRES(reasons_lock);
    static void indexLocked(size_t hash, size_t position) REQUIRES(reasons_lock);
    // Indexes the texts reasons._rest holds past those indexed.
    static void catchUpLocked() REQUIRES(reasons_lock);
    static std::vector<Slot> index GUARDED_BY(reasons_lock);
    // By position in reasons._rest, below indexed: the text's hash.
    static std::vector<size_t> rest_hashes GUARDED_BY(reasons_lock);
    static uint64_t stamp GUARDED_BY(reasons_lock);
    static size_t indexed GUARDED_BY(reasons_lock);
    static uint64_t indexed_emptied GUARDED_BY(reasons_lock);  // reasons._emptied when indexed

public:
    // Made whole by join (joinAfter, joinedOnto) before it is shared, then never
    // written but for the last six members. A run is its part before
    // (null for none), whose texts come first, and its own part: its own
    // texts are none of before's.
    struct Joined {
        std::shared_ptr<const Joined> before;
        std::vector<HashedText> added;  // as given after before's, in order
        std::vector<SharedText> texts;  // each once, in the order first given
        std::vector<size_t> hashes;     // the texts'
        // The texts' positions plus one by their hashes, open addressing
        // in a power-of-two table; 0 is an empty slot.
        std::vector<uint32_t> index;
        std::shared_ptr<const string> report;  // the texts joined, never null
        bool whole = true;                     // neither report nor before's holds a NUL
        size_t all_added = 0, all_texts = 0;   // with before's
        uint64_t serial = 0;                   // no two runs share one
        // One bit of 256 per text's hash, of every part: a text whose bit
        // is clear is not held, found without a look at the parts (a list
        // of many runs looks each text added up in all of them).
        std::array<uint64_t, 4> bits{};
        // The word and bit of bits that stand for a text of this hash.
        static size_t bitsWord(size_t hash) { return (hash >> 62) & 3; }
        static uint64_t bitsBit(size_t hash) { return uint64_t{1} << ((hash >> 56) & 63); }
        // Whether this part or one before holds the text: most texts not
        // held are told by their bit, here, without a call.
        bool holdsText(const char *text, int length, size_t hash) const {
            return (bits[bitsWord(hash)] & bitsBit(hash)) != 0 && partsHold(text, length, hash);
        }
        bool partsHold(const char *text, int length, size_t hash) const;
        // The list the run was last added to when it held texts (the texts
        // before its joined start, the start, not held, and the texts after
        // it) and the joined list the run made of it.
        mutable std::vector<HashedText> onto_head GUARDED_BY(reasons_lock);
        mutable std::weak_ptr<const Joined> onto_front GUARDED_BY(reasons_lock);
        mutable std::vector<SharedText> onto_rest GUARDED_BY(reasons_lock);
        mutable std::shared_ptr<const Joined> made GUARDED_BY(reasons_lock);
        // Adds in a row onto another list than the one made (joinAfter
        // starts from its run's).
        mutable unsigned misses GUARDED_BY(reasons_lock) = 0;
        // The serials of runs found to share no text with this one, or to
        // share one (second false): a list that a walk's kept runs make
        // holds the same runs step after step.
        mutable std::vector<std::pair<uint64_t, bool>> apart GUARDED_BY(reasons_lock);
        // Where the next look in apart starts: just past the last found, as
        // the same runs are met in the same order step after step.
        mutable size_t apart_next GUARDED_BY(reasons_lock) = 0;
    };

private:
    // Adds run as a run of its own after the texts held, when it holds
    // none of them and is long enough to pay for the look; false else.
    static bool placeLocked(const std::shared_ptr<const Joined> &run) REQUIRES(reasons_lock);
    // Whether reasons._rest holds the text, all of it indexed.
    static bool restHoldsLocked(const char *text, int length, size_t hash) REQUIRES(reasons_lock);
    // Whether run and held share no text.
    static bool apartLocked(const Joined &run, const Joined &held) REQUIRES(reasons_lock);
    // The list's texts, then those of run not among them, joined anew.
    static std::shared_ptr<const Joined> joinedOnto(const Joined &run) REQUIRES(reasons_lock);
};
