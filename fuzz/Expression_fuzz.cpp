// Feeds arbitrary text to the expression parser. What parses must format to
// text that parses back and formats the same, and must evaluate to a value
// or a negative result over a context that answers every name with 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/sdo/Context.h"
#include "lib/util/Expression.h"

namespace {

class Ones : public Context {
public:
    Element *fetch(const char *) override { return Element::allocate_int(1); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    EXPR *e = scan(text.c_str());
    if (e == nullptr) return 0;
    char *once = FormatExpression2(e);
    // Spacing can take the text past what scan takes; short text must come back.
    EXPR *again = scan(once);
    if (again == nullptr && strlen(once) <= static_cast<size_t>(EXPR_MAX_TEXT)) abort();
    char *twice = again != nullptr ? FormatExpression2(again) : nullptr;
    if (twice != nullptr && strcmp(once, twice) != 0) abort();
    Ones ones;
    int i = 0;
    float f = 0;
    evaluate_int(e, &ones, i);
    evaluate_float(e, &ones, f);
    evaluate_bool(e, &ones, nullptr, nullptr, i);
    free(once);
    free(twice);
    free_expr(e);
    free_expr(again);
    return 0;
}
