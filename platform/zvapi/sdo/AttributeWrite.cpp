// Attributes written without an element. The words of an attribute's head
// (identifier, type, and for a number its value) go to the stream in one
// put of their XDR form, the bytes the separate int calls of Element::route
// and the plain kinds' payloads make; XDR's words are four bytes, so a
// record stream's fragments still fill and break where they did.
#include "lib/sdo/AttributeWrite.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

#include "lib/fwork/NetStream.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

namespace {

// Words in XDR order, put in one call.
class Words {
public:
    Words &add(uint32_t v) {
        word[n++] = htonl(v);
        return *this;
    }
    Words &add64(int64_t v) {
        const auto u = static_cast<uint64_t>(v);
        return add(static_cast<uint32_t>(u >> 32)).add(static_cast<uint32_t>(u));
    }
    int put(NetStream &s) const {
        return XDR_PUTBYTES(s.xdrs(), reinterpret_cast<const char *>(word), n * 4) ? 1 : 0;
    }

private:
    uint32_t word[6];
    unsigned n = 0;
};

Words head(ZV_Specification spec, ZV_Type type) {
    Words w;
    w.add(static_cast<uint32_t>(spec)).add(static_cast<uint32_t>(type));
    return w;
}

// A text's payload, its length word first, as NetStream::route writes a
// text: the bytes, then zeros to the next four.
int text(NetStream &s, Words &&before, const char *value) {
    const char *bytes = value != nullptr ? value : "";
    const size_t length = std::strlen(bytes);
    if (length > ZV_MAX_STRING_LENGTH) return 0;
    before.add(static_cast<uint32_t>(length));
    if (!before.put(s)) return 0;
    if (length == 0) return 1;
    static const char zeros[4] = {0, 0, 0, 0};
    const unsigned n = static_cast<unsigned>(length);
    const unsigned pad = (4 - n % 4) % 4;
    return XDR_PUTBYTES(s.xdrs(), const_cast<char *>(bytes), n) &&
           (pad == 0 || XDR_PUTBYTES(s.xdrs(), const_cast<char *>(zeros), pad));
}

}  // namespace

int write_int(NetStream &s, ZV_Specification spec, int value) {
    return s.is_encode() && head(spec, ZV_IntegerType).add(static_cast<uint32_t>(value)).put(s);
}

int write_int64(NetStream &s, ZV_Specification spec, int64_t value) {
    return s.is_encode() && head(spec, ZV_Int64Type).add64(value).put(s);
}

int write_float(NetStream &s, ZV_Specification spec, double value) {
    uint64_t u;
    std::memcpy(&u, &value, sizeof u);
    return s.is_encode() && head(spec, ZV_FloatType).add64(static_cast<int64_t>(u)).put(s);
}

int write_string(NetStream &s, ZV_Specification spec, const char *value) {
    return s.is_encode() && text(s, head(spec, ZV_StringType), value);
}

int write_string(NetStream &s, ZV_Specification spec, const string &value) {
    return write_string(s, spec, value.c_str());
}

int write_strings(NetStream &s, ZV_Specification spec, const SimpleVector<string> &texts) {
    const int n = texts.size();
    if (!s.is_encode()) return 0;
    Words w = head(spec, ZV_ArrayType);
    w.add(static_cast<uint32_t>(ZV_StringType)).add(static_cast<uint32_t>(n));
    if (n == 0) return w.put(s);
    if (!text(s, std::move(w), texts[0].c_str())) return 0;
    for (int i = 1; i < n; i++)
        if (!text(s, Words(), texts[i].c_str())) return 0;
    return 1;
}

int AttributeBuffer::flush() {
    const size_t n = used;
    used = 0;
    return n == 0 || XDR_PUTBYTES(out.xdrs(), data, static_cast<u_int>(n)) ? 1 : 0;
}

int AttributeBuffer::addBytes(const char *bytes, size_t n) {
    const size_t pad = (4 - n % 4) % 4;
    if (used + n + pad > SIZE) {
        static const char zeros[4] = {0, 0, 0, 0};
        return flush() &&
               XDR_PUTBYTES(out.xdrs(), const_cast<char *>(bytes), static_cast<u_int>(n)) &&
               (pad == 0 ||
                XDR_PUTBYTES(out.xdrs(), const_cast<char *>(zeros), static_cast<u_int>(pad)));
    }
    std::memcpy(data + used, bytes, n);
    std::memset(data + used + n, 0, pad);
    used += n + pad;
    return 1;
}

namespace {

// An array's text as text() above writes it.
int gatherText(AttributeBuffer &b, const char *value) {
    const char *bytes = value != nullptr ? value : "";
    const size_t length = std::strlen(bytes);
    if (length > ZV_MAX_STRING_LENGTH) return 0;
    return b.add({static_cast<uint32_t>(length)}) && (length == 0 || b.addBytes(bytes, length));
}

}  // namespace

int write_string(AttributeBuffer &b, ZV_Specification spec, const char *value) {
    const char *bytes = value != nullptr ? value : "";
    const size_t length = std::strlen(bytes);
    if (length > ZV_MAX_STRING_LENGTH) return 0;
    return b.add({static_cast<uint32_t>(spec), static_cast<uint32_t>(ZV_StringType),
                  static_cast<uint32_t>(length)}) &&
           (length == 0 || b.addBytes(bytes, length));
}

int write_string(AttributeBuffer &b, ZV_Specification spec, const string &value) {
    return write_string(b, spec, value.c_str());
}

int write_strings(AttributeBuffer &b, ZV_Specification spec, const SimpleVector<string> &texts) {
    const int n = texts.size();
    if (n > 0 && std::strlen(texts[0].c_str()) > ZV_MAX_STRING_LENGTH) return 0;
    if (!b.add({static_cast<uint32_t>(spec), static_cast<uint32_t>(ZV_ArrayType),
                static_cast<uint32_t>(ZV_StringType), static_cast<uint32_t>(n)}))
        return 0;
    for (int i = 0; i < n; i++)
        if (!gatherText(b, texts[i].c_str())) return 0;
    return 1;
}
