// Checks an object's direct write path against its element path: for every
// attribute identifier the object writes itself, the bytes must be the
// ones route_variable sends for the element fetch gives.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/sdo/Context.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Specification.h"
#include "tests/support/MemoryStream.h"

namespace write_path {

// Every identifier of the table.
inline const std::vector<ZV_Specification> &allSpecifications() {
    static const std::vector<ZV_Specification> specs = {
#define ZV_SPEC(name, number) name,
#include "lib/sdo/ZV_Specification.def"
#undef ZV_SPEC
    };
    return specs;
}

// Compares both paths for each identifier the object writes itself and
// answers how many it wrote; room is the most either path may write.
inline int expectSameBytes(Context &c, const std::string &what, size_t room = 1 << 16) {
    int written = 0;
    MemoryStream direct(room), routed(room);
    for (ZV_Specification spec : allSpecifications()) {
        if (spec == ZV_SpecEnd) continue;
        int rc = c.write_variable(direct, spec);
        if (rc < 0) continue;
        written++;
        EXPECT_EQ(rc, 1) << what << ": " << specification_name(spec);
        EXPECT_EQ(c.route_variable(routed, spec), 1) << what << ": " << specification_name(spec);
        if (direct.bytes() != routed.bytes()) {
            ADD_FAILURE() << what << ": " << specification_name(spec)
                          << " is written otherwise than its element";
            return written;
        }
    }
    return written;
}

// The object's whole form, read attribute by attribute, against what
// route_variable sends for each identifier it holds: an attribute written
// otherwise either misplaces the next identifier or differs in its bytes.
inline void expectWholeFormAsElements(Context &c, const std::string &what, size_t room = 1 << 16) {
    MemoryStream whole(room), parts(room);
    ASSERT_EQ(Element::route(whole, &c), 1) << what;
    const std::vector<char> got = whole.bytes();
    auto word = [&got](size_t at) {
        uint32_t w;
        std::memcpy(&w, got.data() + at, sizeof w);
        return static_cast<int>(ntohl(w));
    };
    // The type word, then attributes up to the end marker.
    size_t at = 4;
    while (at + 4 <= got.size() && word(at) != ZV_SpecEnd) {
        const auto spec = static_cast<ZV_Specification>(word(at));
        const size_t before = xdr_getpos(parts.xdrs());
        ASSERT_EQ(c.route_variable(parts, spec), 1) << what << ": " << specification_name(spec);
        at += xdr_getpos(parts.xdrs()) - before;
        ASSERT_LE(at, got.size()) << what << ": " << specification_name(spec);
    }
    EXPECT_EQ(at + 4, got.size()) << what;
    const std::vector<char> routed = parts.bytes();
    EXPECT_TRUE(routed.size() == at - 4 &&
                std::equal(routed.begin(), routed.end(), got.begin() + 4))
        << what << ": the whole form differs from its attributes' elements";
}

}  // namespace write_path
