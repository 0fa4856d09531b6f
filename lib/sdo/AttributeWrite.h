// One attribute of a context written straight from its value: the
// identifier, then the element form (type, payload) that route_variable
// sends for an element made of the same value, without the element. Each
// answers 1 written, 0 failed.
#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"

class NetStream;
class string;
template <class T>
class SimpleVector;

int write_int(NetStream &s, ZV_Specification spec, int value);
int write_int64(NetStream &s, ZV_Specification spec, int64_t value);
// An XDR double: the IEEE bits as a hyper, high word first.
int write_float(NetStream &s, ZV_Specification spec, double value);
// The text up to its first NUL, as an element made from its c_str().
int write_string(NetStream &s, ZV_Specification spec, const char *text);
int write_string(NetStream &s, ZV_Specification spec, const string &text);
// An array of texts, as Element::allocate_array(ZV_StringType, texts).
int write_strings(NetStream &s, ZV_Specification spec, const SimpleVector<string> &texts);

// Attributes gathered here and put to the stream together: the bytes the
// functions above put one attribute at a time, in one call of the stream
// for an object's many attributes instead of one or more for each. A text
// longer than the room left goes out by itself after what is held. Every
// write answers 1 gathered, 0 failed (a text beyond ZV_MAX_STRING_LENGTH,
// or a put that failed); whatever the answer, flush puts what is held, so
// that the stream has every byte the attribute-by-attribute path gave.
class AttributeBuffer {
public:
    explicit AttributeBuffer(NetStream &s) : out(s) {}
    AttributeBuffer(const AttributeBuffer &) = delete;
    AttributeBuffer &operator=(const AttributeBuffer &) = delete;

    NetStream &stream() { return out; }
    // The words in XDR order.
    int add(std::initializer_list<uint32_t> words) {
        if (used + words.size() * 4 > SIZE && !flush()) return 0;
        for (uint32_t w : words) {
            const uint32_t wire = htonl(w);
            std::memcpy(data + used, &wire, 4);
            used += 4;
        }
        return 1;
    }
    // n bytes, then zeros to the next four.
    int addBytes(const char *bytes, size_t n);
    int flush();

private:
    static constexpr size_t SIZE = 4096;
    NetStream &out;
    size_t used = 0;
    char data[SIZE];
};

inline int write_int(AttributeBuffer &b, ZV_Specification spec, int value) {
    return b.add({static_cast<uint32_t>(spec), static_cast<uint32_t>(ZV_IntegerType),
                  static_cast<uint32_t>(value)});
}
inline int write_int64(AttributeBuffer &b, ZV_Specification spec, int64_t value) {
    const auto u = static_cast<uint64_t>(value);
    return b.add({static_cast<uint32_t>(spec), static_cast<uint32_t>(ZV_Int64Type),
                  static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u)});
}
inline int write_float(AttributeBuffer &b, ZV_Specification spec, double value) {
    uint64_t u;
    std::memcpy(&u, &value, sizeof u);
    return b.add({static_cast<uint32_t>(spec), static_cast<uint32_t>(ZV_FloatType),
                  static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u)});
}
int write_string(AttributeBuffer &b, ZV_Specification spec, const char *text);
int write_string(AttributeBuffer &b, ZV_Specification spec, const string &text);
int write_strings(AttributeBuffer &b, ZV_Specification spec, const SimpleVector<string> &texts);
