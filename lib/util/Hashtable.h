// Chained hash tables over a key type, a value type, a hash functor and an
// equality functor. Bucket counts come from a fixed table of primes; a table
// only grows. A table stores copies of its keys and values; an object a
// pointer value points to is never owned by the table. A table makes its
// buckets at its first entry: the many tables that stay empty (a step's
// host map, a node's machine usages) hold no bucket array.
//
// No lock: every holder serialises access to its tables itself.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"

inline constexpr int num_primes = 27;
inline constexpr uint64_t primes[num_primes] = {
    17,        47,        113,       383,       743,        1583,         3191,
    6113,      12281,     24499,     49019,     98507,      190063,       394981,
    787333,    1574393,   3148697,   6291431,   12382907,   26165849,     50131667,
    101131577, 203007929, 406572913, 811482053, 1624299623, 3246913403ULL};

// The smallest prime of the table not less than n; the largest beyond it.
inline size_t next_prime(size_t n) {
    for (int i = 0; i < num_primes; ++i)
        if (primes[i] >= n) return static_cast<size_t>(primes[i]);
    return static_cast<size_t>(primes[num_primes - 1]);
}

// h = 5h + byte over the text.
inline size_t hash_char_p(const char *k) {
    size_t h = 0;
    if (k == nullptr) return h;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(k); *p != 0; ++p)
        h = 5 * h + *p;
    return h;
}

// Whether k is a dotted IPv4 address: four groups of one to three digits.
inline bool is_machine_address(const char *k) {
    if (k == nullptr) return false;
    int dots = 0;
    int digits = 0;
    for (const char *p = k; *p != 0; ++p) {
        if (*p == '.') {
            if (digits == 0 || ++dots > 3) return false;
            digits = 0;
        } else if (*p < '0' || *p > '9' || ++digits > 3) {
            return false;
        }
    }
    return dots == 3 && digits > 0;
}

// As hash_char_p, but stops at the first ".", so that a host name and the same
// name with its domain hash alike. An address has no short form and hashes
// whole: the machines of one network would otherwise all share a bucket.
inline size_t hash_machine_name(const char *k) {
    if (is_machine_address(k)) return hash_char_p(k);
    size_t h = 0;
    if (k == nullptr) return h;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(k); *p != 0 && *p != '.';
         ++p)
        h = 5 * h + *p;
    return h;
}

// Hash functors are declared beside the classes whose keys they hash.
template <class K>
struct hashfunction;

template <>
struct hashfunction<string> {
    size_t operator()(const string &k) const { return hash_char_p(k.c_str()); }
};

// The hash functor an equality functor requires: equality looser than equal
// texts must hash only what it compares. void means any hash will do.
template <class E>
struct EqualityHash {
    typedef void type;
};

template <class K, class V, class H, class E>
class Hashtable;

// The heap block of a node shared with an object made inside the node's
// value that may outlive the node (a reference-counted record): whichever of
// the two ends last frees the block. Made in raw room of the value, so that
// it outlives the value's destructor; each end is told once.
class NodeShare {
public:
    // The node's end, its value destroyed: true when the object has ended
    // too and the block is to be freed now.
    bool nodeEnds(void *block) {
        _block = block;
        return lastEnd();
    }
    // The object's end: the block to free now, or null while the node lives.
    void *objectEnds() { return lastEnd() ? _block : nullptr; }

private:
    bool lastEnd() { return _ends.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    std::atomic<int> _ends{2};
    void *_block = nullptr;  // written by the node's end before it is told
};

// A value that makes such an object in its node says where its share is.
template <class V>
concept SharesNode = requires(V &v) {
    { v.nodeShare() } -> std::same_as<NodeShare *>;
};

// One entry, chained to the next of its bucket.
template <class K, class V>
class HashNode {
public:
    HashNode(const K &k, const V &v, size_t h) : _key(k), _value(v), _hash(h) {}
    // The value made in place from args.
    template <class... A>
    HashNode(std::in_place_t, const K &k, size_t h, A &&...args)
        : _key(k), _value(std::forward<A>(args)...), _hash(h) {}

    const K &key() const { return _key; }
    K &nonconst_key() { return _key; }
    V &value() { return _value; }
    const V &value() const { return _value; }
    void value(const V &v) { _value = v; }
    size_t hash() const { return _hash; }

private:
    template <class, class, class, class>
    friend class Hashtable;

    K _key;
    V _value;
    size_t _hash;
    HashNode *_next = nullptr;
};

// A key of type Q finds an entry of key type K as K would, where both the
// hash and the equality say they take such keys (is_transparent, as the
// standard containers ask) and can.
template <class F>
concept Transparent = requires {
    typename F::is_transparent;
};
template <class Q, class K, class H, class E>
concept TransparentKey = !std::is_same_v<Q, K> && Transparent<H> && Transparent<E> &&
                         std::is_invocable_r_v<size_t, const H &, const Q &> &&
                         std::is_invocable_r_v<bool, const E &, const K &, const Q &>;

template <class K, class V, class H, class E>
class Hashtable {
    static_assert(std::is_void_v<typename EqualityHash<E>::type> ||
                      std::is_same_v<H, typename EqualityHash<E>::type>,
                  "this equality functor needs the hash functor that matches it");

public:
    typedef HashNode<K, V> node_type;

    // Walks the buckets in order, each bucket's entries in insertion order.
    class iterator {
    public:
        iterator(node_type *n, size_t p, Hashtable *h) : _n(n), _p(p), _h(h) {}

        iterator &operator++() {
            _h->advance(_n, _p);
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const iterator &o) const { return _p == o._p && _n == o._n; }
        bool operator!=(const iterator &o) const { return !(*this == o); }
        V &operator*() const { return _n->value(); }
        V &value() const { return _n->value(); }
        void value(const V &v) const { _n->value(v); }
        const K &key() const { return _n->key(); }
        K &nonconst_key() const { return _n->nonconst_key(); }

    private:
        node_type *_n;
        size_t _p;
        Hashtable *_h;
    };

    class const_iterator {
    public:
        const_iterator(node_type *n, size_t p, const Hashtable *h) : _n(n), _p(p), _h(h) {}

        const_iterator &operator++() {
            _h->advance(_n, _p);
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const const_iterator &o) const { return _p == o._p && _n == o._n; }
        bool operator!=(const const_iterator &o) const { return !(*this == o); }
        const V &operator*() const { return _n->value(); }
        const V &value() const { return _n->value(); }
        const K &key() const { return _n->key(); }

    private:
        node_type *_n;
        size_t _p;
        const Hashtable *_h;
    };

    Hashtable(int size, float load_factor)
        : _count(0),
          _load_factor(load_factor),
          _planned(static_cast<uint32_t>(next_prime(static_cast<size_t>(size)))),
          _max_count(compute_max_count()) {}

    virtual ~Hashtable() { clear(); }

    // A member-wise copy would share the buckets' nodes between two tables.
    Hashtable(const Hashtable &) = delete;
    Hashtable &operator=(const Hashtable &) = delete;

    // 1 when added, or when present and replaced; 0 when present and kept.
    // Growth comes first, so even a refused insert can grow the table.
    int insert(const K &key, const V &value, int replace) {
        size_t h;
        node_type **link = place(key, h);
        if (*link != nullptr) {
            if (replace == 0) return 0;
            (*link)->value(value);
            return 1;
        }
        *link = new node_type(key, value, h);
        ++_count;
        return 1;
    }

    // The value stored under key: the one held (added 0), else one made in
    // place from args (added 1). Grows first, as insert does.
    template <class... A>
    V *find_or_emplace(const K &key, int &added, A &&...args) {
        return find_or_emplace_hashed(key, hash(key), added, std::forward<A>(args)...);
    }
    // The same with the key's hash given (hash_of): a holder that looks a
    // key up and then files it hashes it once.
    template <class... A>
    V *find_or_emplace_hashed(const K &key, size_t h, int &added, A &&...args) {
        node_type **link = place_hashed(key, h);
        added = *link == nullptr;
        if (added) {
            *link = new node_type(std::in_place, key, h, std::forward<A>(args)...);
            ++_count;
        }
        return &(*link)->value();
    }

    // The stored value, valid until the entry is erased; growth moves no node.
    V *find(const K &key) {
        if (_buckets.empty()) return nullptr;
        node_type *n = *chain_link(_buckets[bucket_num(hash(key))], key);
        return n != nullptr ? &n->value() : nullptr;
    }
    const V *find(const K &key) const { return const_cast<Hashtable *>(this)->find(key); }
    // The same by a key of another type (a text for a string key) that the
    // functors take as they take K, so that no K is made to look.
    template <class Q>
    V *find(const Q &key) requires TransparentKey<Q, K, H, E> {
        return find_hashed(key, hash_of(key));
    }

    // The hash the table files a key under: the hash functor's, for K or
    // for a key it takes as it takes K.
    template <class Q>
    size_t hash_of(const Q &key) const {
        return _hash_function(key);
    }
    // find with the key's hash given (hash_of).
    template <class Q>
    V *find_hashed(const Q &key, size_t h) {
        if (_buckets.empty()) return nullptr;
        node_type *n = _buckets[bucket_num(h)];
        while (n != nullptr && (n->hash() != h || !_equals(n->key(), key))) n = n->_next;
        return n != nullptr ? &n->value() : nullptr;
    }

    bool erase(const K &key) {
        if (_buckets.empty()) return false;
        node_type **link = chain_link(_buckets[bucket_num(hash(key))], key);
        node_type *n = *link;
        if (n == nullptr) return false;
        *link = n->_next;
        destroy(n);
        --_count;
        return true;
    }

    // Keeps the buckets and the bucket count.
    void clear() {
        for (node_type *&head : _buckets) {
            for (node_type *n = head; n != nullptr;) {
                node_type *next = n->_next;
                destroy(n);
                n = next;
            }
            head = nullptr;
        }
        _count = 0;
    }

    void resize(size_t n) {
        size_t buckets = next_prime(n);
        if (buckets == bucket_count()) return;  // at the largest prime already
        std::vector<node_type *> grown(buckets, nullptr);
        // Each new bucket's last link: nodes keep their order within a bucket.
        std::vector<node_type **> tails(buckets);
        for (size_t b = 0; b < buckets; ++b) tails[b] = &grown[b];
        for (node_type *head : _buckets) {
            for (node_type *node = head; node != nullptr;) {
                node_type *next = node->_next;
                size_t to = bucket_num(node->hash(), buckets);
                node->_next = nullptr;
                *tails[to] = node;
                tails[to] = &node->_next;
                node = next;
            }
        }
        _buckets.swap(grown);
        _max_count = compute_max_count();
    }

    size_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    // The buckets the table has, or makes at its first entry.
    size_t bucket_count() const { return _buckets.empty() ? _planned : _buckets.size(); }

    void swap(Hashtable &o) {
        _buckets.swap(o._buckets);
        std::swap(_count, o._count);
        std::swap(_load_factor, o._load_factor);
        std::swap(_planned, o._planned);
        std::swap(_max_count, o._max_count);
    }

    iterator begin() {
        node_type *n;
        size_t p;
        first_entry(n, p);
        return iterator(n, p, this);
    }
    iterator end() { return iterator(nullptr, bucket_count(), this); }
    const_iterator begin() const {
        node_type *n;
        size_t p;
        first_entry(n, p);
        return const_iterator(n, p, this);
    }
    const_iterator end() const { return const_iterator(nullptr, bucket_count(), this); }

protected:
    size_t hash(const K &key) const { return _hash_function(key); }
    size_t bucket_num(size_t h) const { return h % bucket_count(); }
    size_t bucket_num(size_t h, size_t buckets) const { return h % buckets; }
    size_t compute_max_count() const {
        return static_cast<size_t>(static_cast<float>(bucket_count()) * _load_factor);
    }

private:
    // Ends the node; its block stays while an object made in its value
    // (SharesNode) lives on, which then frees it.
    static void destroy(node_type *n) {
        if constexpr (SharesNode<V>) {
            NodeShare *share = n->_value.nodeShare();
            n->~node_type();
            if (share->nodeEnds(n)) ::operator delete(n);
        } else {
            delete n;
        }
    }

    // The link that holds the chain's entry equal to key, or its null end.
    node_type **chain_link(node_type *&head, const K &key) const {
        node_type **link = &head;
        while (*link != nullptr && !_equals((*link)->key(), key)) link = &(*link)->_next;
        return link;
    }

    // Makes the buckets, grows at the threshold, then gives the link of
    // key's entry in its bucket (null at the chain's end when absent) and
    // its hash.
    node_type **place(const K &key, size_t &h) {
        h = hash(key);
        return place_hashed(key, h);
    }
    node_type **place_hashed(const K &key, size_t h) {
        if (_buckets.empty()) _buckets.assign(_planned, nullptr);
        if (_count + 1 >= _max_count) resize(bucket_count() + 1);
        return chain_link(_buckets[bucket_num(h)], key);
    }

    void first_entry(node_type *&n, size_t &p) const {
        for (p = 0; p < _buckets.size(); ++p) {
            if (_buckets[p] != nullptr) {
                n = _buckets[p];
                return;
            }
        }
        n = nullptr;
        p = bucket_count();
    }

    void advance(node_type *&n, size_t &p) const {
        if ((n = n->_next) != nullptr) return;
        for (++p; p < _buckets.size(); ++p) {
            if (_buckets[p] != nullptr) {
                n = _buckets[p];
                return;
            }
        }
        p = bucket_count();
    }

    std::vector<node_type *> _buckets;  // chain heads; empty until the first entry
    size_t _count;
    float _load_factor;
    uint32_t _planned;  // the bucket count the first entry makes
    size_t _max_count;
    H _hash_function;
    E _equals;
};

// A hash table shared between holders by reference count. ref_lock guards
// only ref_count; the entries are guarded by the holder's own lock.
template <class K, class V, class H, class E>
class RefcountedHashtable : public Hashtable<K, V, H, E> {
public:
    RefcountedHashtable(int size, float load_factor)
        : Hashtable<K, V, H, E>(size, load_factor),
          ref_lock(1, 0, Semaphore::SEM_DEFAULT),
          ref_count(0) {}

    // The label is the caller's name; the table does not log it.
    virtual int get_ref(const char *) {
        ref_lock.p();
        int n = ++ref_count;
        ref_lock.v();
        return n;
    }

    // The last release deletes the table; a count below 0 is a lost
    // reference somewhere and ends the process.
    virtual int rel_ref(const char *) {
        ref_lock.p();
        int n = --ref_count;
        ref_lock.v();
        if (n < 0) std::abort();
        if (n == 0) delete this;
        return n;
    }

    virtual int display_ref() { return ref_count; }

private:
    ~RefcountedHashtable() override {}

    Semaphore ref_lock;
    int ref_count;
};
